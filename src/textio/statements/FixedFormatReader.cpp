#include "textio/statements/FixedFormatReader.h"

#include <cstring>
#include <stdexcept>
#include <string>


namespace aratio {

FixedFormatReader::FixedFormatReader(Connection& connection, const FixedFormat& format, int line)
    : connection_(connection), format_(format), line_(line) {
    connection_.beginRead(line);
}

void FixedFormatReader::readText(char* destination, int length) {
    if (index_ >= format_.items.size() || format_.items[index_].kind != FormatItemKind::Text)
        throw std::logic_error("fixed-format read: the next item is not an A item");
    const FormatItem& item = format_.items[index_];
    const int width = item.width > 0 ? item.width : length;
    if (width > length) throw std::logic_error("fixed-format read: A field wider than its destination");
    if (++itemRepetition_ == item.repeat) {
        itemRepetition_ = 0;
        ++index_;
    }

    std::string field;
    field.reserve(static_cast<std::size_t>(width));
    // Nothing more of this record can be taken once its end has been met.
    while (!recordEnded_ && static_cast<int>(field.size()) < width) {
        int byte = connection_.nextByte();
        if (byte == Connection::noByte) {
            if (connection_.readFailed()) {
                // Reports the failure with the system's text.
                connection_.skipRecord();
                recordEnded_ = true;
                break;
            }
            connection_.reportError(line_, "End of file");
        }
        if (byte == '\n') {
            recordEnded_ = true;
            break;
        }
        if (byte == '\r') {
            byte = connection_.nextByte();
            if (byte == '\n') {
                recordEnded_ = true;
                break;
            }
            if (byte == Connection::noByte && connection_.readFailed()) {
                connection_.skipRecord();
                recordEnded_ = true;
                break;
            }
            // A carriage return without its line feed stops the field but
            // does not end the record, and the statement cannot go on.
            connection_.reportError(line_, "End of file");
        }
        field.push_back(static_cast<char>(byte));
    }
    std::memcpy(destination, field.data(), field.size());
    std::memset(destination + field.size(), ' ', static_cast<std::size_t>(length) - field.size());
}

void FixedFormatReader::finish() {
    if (!recordEnded_) connection_.skipRecord();
}

}  // namespace aratio
