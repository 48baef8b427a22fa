/*
 * Carries out a format as a resumable walk over its item tree, with an explicit stack of frames in
 * place of recursion so that it can stop at a field and go on from there. The constructor starts
 * the walk, each value handed in resumes it, and finish closes the record and the write. The
 * frames point into the format's own lists, so the format must outlive the writer and stay
 * unchanged.
 */
#include "textio/statements/FixedFormatWriter.h"

#include <stdexcept>
#include <string>

#include "textio/codecs/FieldEditing.h"
#include "textio/codecs/ScaledFieldEditing.h"

namespace aratio {

FixedFormatWriter::FixedFormatWriter(Connection& connection, const FixedFormat& format, int line)
    : connection_(connection) {
    connection_.beginWrite(line);
    frames_[0] = Frame{&format.items, 0, 1, 0, 0};
    advance();
}

void FixedFormatWriter::writeReal(double value) {
    value_ = value;
    valueWaiting_ = true;
    advance();
}

void FixedFormatWriter::finish() {
    // A skip that no literal or field followed is dropped.
    pendingSkip_ = 0;
    // This record end is written even when nothing precedes it: "(/)" without values yields two,
    // one from the slash and one from here.
    connection_.endRecord();
    connection_.endWrite();
}

void FixedFormatWriter::carryOutSkip() {
    for (; pendingSkip_ > 0; --pendingSkip_) connection_.writeChar(' ');
}

void FixedFormatWriter::writeField(const FormatItem& item, double value) {
    // The table's fields have their own fast editing.
    if (item.kind == FormatItemKind::Fixed && item.width == f84Width && item.digits == 4) {
        char field[f84Width];
        putF84(field, value);
        connection_.writeChars(std::string_view(field, f84Width));
        return;
    }
    // An explicit exponent width, even with the same w and d, goes through the general editing
    // below.
    if (item.kind == FormatItemKind::Exponent && item.width == e124Width && item.digits == 4 &&
        item.exponentWidth == 0) {
        char field[e124Width];
        putE124(field, value);
        connection_.writeChars(std::string_view(field, e124Width));
        return;
    }
    char small[64];
    std::string large;
    char* field = small;
    // Widths up to 64 use the stack; the parser admits far wider ones, which need the heap.
    if (static_cast<std::size_t>(item.width) > sizeof small) {
        large.resize(static_cast<std::size_t>(item.width));
        field = large.data();
    }
    if (item.kind == FormatItemKind::Fixed)
        putFixed(field, value, item.width, item.digits);
    else
        putExponent(field, value, {.width = item.width, .digits = item.digits, .exponentDigits = item.exponentWidth});
    connection_.writeChars(std::string_view(field, static_cast<std::size_t>(item.width)));
}

void FixedFormatWriter::advance() {
    for (;;) {
        Frame& frame = frames_[depth_ - 1];
        if (frame.index == frame.items->size()) {
            if (depth_ == 1) {
                // End of the format.
                if (valueWaiting_) throw std::logic_error("fixed-format write: more values than fields");
                return;
            }
            // For 3('a') the counter reaches 1 and 2, rewinding each time, then 3, which pops the
            // frame. The parent's index stayed on the group meanwhile and only now moves past it.
            if (++frame.repetitionsDone < frame.repeat) {
                frame.index = 0;
            } else {
                --depth_;
                ++frames_[depth_ - 1].index;
            }
            continue;
        }
        const FormatItem& item = (*frame.items)[frame.index];
        switch (item.kind) {
            case FormatItemKind::Skip:
                pendingSkip_ += item.repeat;
                ++frame.index;
                break;
            case FormatItemKind::Slash:
                for (int i = 0; i < item.repeat; ++i) {
                    pendingSkip_ = 0;
                    connection_.endRecord();
                }
                ++frame.index;
                break;
            case FormatItemKind::Literal:
                for (int i = 0; i < item.repeat; ++i) {
                    // Only the first copy gets the blanks, since carrying out the skip leaves it
                    // at zero.
                    carryOutSkip();
                    connection_.writeChars(item.text);
                }
                ++frame.index;
                break;
            case FormatItemKind::Group:
                // The parser bounds the nesting by maxDepth.
                frames_[depth_++] = Frame{&item.items, 0, item.repeat, 0, 0};
                break;
            case FormatItemKind::Fixed:
            case FormatItemKind::Exponent:
                // Returning without moving the index keeps this item current, so the next
                // writeReal resumes exactly here.
                if (!valueWaiting_) return;
                carryOutSkip();
                writeField(item, value_);
                valueWaiting_ = false;
                if (++frame.itemRepetition == item.repeat) {
                    // Reset because a repeated group comes back to this item with the same frame:
                    // 2(3F8.4) takes three values in each pass.
                    frame.itemRepetition = 0;
                    ++frame.index;
                }
                break;
            case FormatItemKind::Text:
                if (!valueWaiting_) return;
                throw std::logic_error("fixed-format write: a real value for an A item");
        }
    }
}

}  // namespace aratio
