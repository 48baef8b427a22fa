/*
 * Turns a format string into a tree of items by recursive descent: one routine reads a list,
 * another reads a single item, and a group makes the item reader call the list reader again one
 * level deeper. They share one cursor into the text and look at the next character before taking
 * it. Input that breaks the grammar ends in an exception, so a caller gets a complete format or
 * none.
 */
#include "textio/statements/FixedFormat.h"

#include <cctype>
#include <stdexcept>

#include "textio/codecs/CharacterClasses.h"

namespace aratio {

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    FixedFormat parse() {
        FixedFormat format;
        expect('(');
        format.items = parseList(1);
        if (peek() != end) fail("text after the closing parenthesis");
        return format;
    }

private:
    static constexpr int end = -1;

    // The next character that is not a blank, without taking it.
    int peek() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        if (pos_ == text_.size()) return end;
        // Upper-casing here lets parseItem match one case only; literal reads text_ directly and
        // so keeps its case.
        return std::toupper(static_cast<unsigned char>(text_[pos_]));
    }
    int take() {
        const int c = peek();
        if (c != end) ++pos_;
        return c;
    }
    void expect(int c) {
        if (take() != c) fail(std::string("expected '") + static_cast<char>(c) + "'");
    }
    // The position counts from zero and is where the cursor stands: expect takes a character
    // before judging it, so the format "x" is reported at position 1.
    [[noreturn]] void fail(const std::string& what) {
        throw std::invalid_argument("format \"" + std::string(text_) + "\": " + what + " at position " +
                                    std::to_string(pos_));
    }

    bool digitNext() { return isDigit(peek()); }

    // An unsigned number; blanks between its digits are ignored like
    // everywhere outside literals.
    int number() {
        if (!digitNext()) fail("expected a number");
        long value = 0;
        while (digitNext()) {
            value = value * 10 + (take() - '0');
            // Checked after each digit, so value enters a step as at most 1,000,000 and leaves it
            // as at most 10,000,009, which fits even a 32-bit long.
            if (value > 1'000'000) fail("number too large");
        }
        return static_cast<int>(value);
    }

    // Items up to and including the closing parenthesis of this list.
    std::vector<FormatItem> parseList(int depth) {
        // The outermost list is depth 1, so seven groups may be nested inside it; the bound also
        // limits the recursion.
        if (depth > FixedFormat::maxDepth) fail("groups nested too deeply");
        std::vector<FormatItem> items;
        if (peek() == ')') {
            take();
            return items;
        }
        for (;;) {
            // A comma must lead to an item: in "(1X,)" the parenthesis reaches parseItem, which
            // rejects it.
            items.push_back(parseItem(depth));
            // A slash both is an item and separates items, so after one no
            // comma is needed.
            const int c = peek();
            if (c == ')') {
                take();
                return items;
            }
            if (c == ',') {
                take();
            } else if (c != '/' && items.back().kind != FormatItemKind::Slash) {
                fail("expected ',' or ')'");
            }
        }
    }

    FormatItem parseItem(int depth) {
        FormatItem item;
        const bool counted = digitNext();
        if (counted) {
            item.repeat = number();
            if (item.repeat == 0) fail("a count of zero");
        }
        const int c = peek();
        if (c == '\'') {
            item.kind = FormatItemKind::Literal;
            item.text = literal();
            return item;
        }
        take();
        switch (c) {
            case 'X':
                if (!counted) item.repeat = 1;
                item.kind = FormatItemKind::Skip;
                return item;
            case '/':
                item.kind = FormatItemKind::Slash;
                return item;
            case '(':
                item.kind = FormatItemKind::Group;
                item.items = parseList(depth + 1);
                return item;
            case 'F':
            case 'E':
                item.kind = c == 'F' ? FormatItemKind::Fixed : FormatItemKind::Exponent;
                item.width = number();
                if (item.width == 0) fail("a field width of zero");
                expect('.');
                item.digits = number();
                // An E right after the digits can only be the exponent part, as a new item would
                // need a comma first: E12.4E2 gives width 12, digits 4 and exponentWidth 2.
                if (item.kind == FormatItemKind::Exponent && peek() == 'E') {
                    take();
                    item.exponentWidth = number();
                    if (item.exponentWidth == 0) fail("an exponent width of zero");
                }
                return item;
            case 'A':
                item.kind = FormatItemKind::Text;
                if (digitNext()) {
                    item.width = number();
                    if (item.width == 0) fail("a field width of zero");
                }
                return item;
            default:
                fail("unknown format item");
        }
    }

    // The characters between apostrophes, blanks and case kept; a doubled
    // apostrophe stands for one.
    std::string literal() {
        take();  // opening apostrophe
        std::string text;
        for (;;) {
            if (pos_ == text_.size()) fail("unterminated literal");
            const char c = text_[pos_++];
            if (c == '\'') {
                // Looks one character ahead: in 'it''s' the apostrophe after "it" has a partner
                // and joins the text, while the last one has none and closes the literal.
                if (pos_ < text_.size() && text_[pos_] == '\'') {
                    ++pos_;
                    text += '\'';
                    continue;
                }
                return text;
            }
            text += c;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// The parser's view is used only during this call; the items own copies of their literals, so the
// result does not depend on text staying alive.
FixedFormat parseFormat(std::string_view text) { return Parser(text).parse(); }

}  // namespace aratio
