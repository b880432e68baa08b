// A small JSON reader for checking the tool's reports: objects, arrays,
// strings, integers, true/false and null, as the tool writes them.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumisign::test {

// One JSON value of whatever kind. The kind field says which other field holds the value: boolean,
// number, text, items or members. The rest keep their defaults, so reading the wrong one gives
// false, 0 or something empty instead of an error.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool has(const std::string& key) const { return members.count(key) != 0; }
    // Goes through at(), so a missing key throws std::out_of_range. Unlike the map's own operator
    // it adds nothing and works on a const value; ask has() first where the key may be absent.
    const Json& operator[](const std::string& key) const { return members.at(key); }
};

// Recursive descent over the text with one cursor, pos_. Each reading step moves the cursor past
// what it accepted, and a false result passes straight up to Parse, leaving the value possibly
// half filled.
class JsonReader {
  public:
    // False unless the whole text (trailing white space aside) is one value.
    static bool Parse(const std::string& text, Json* value) {
        JsonReader reader(text);
        // The comma operator skips the trailing space before the end test, and only after a value
        // was read. For "1 2" the cursor stops at the 2, short of the end, so the text is refused.
        return reader.Value(value) && (reader.SkipSpace(), reader.pos_ == text.size());
    }

  private:
    explicit JsonReader(const std::string& text) : s_(text) {}

    void SkipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) {
            ++pos_;
        }
    }
    bool Eat(char c) {
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Word(const char* word) {
        const std::string w(word);
        // The compare covers at most what is left of the text, so a cut-off "nul" differs from
        // "null" and the cursor stays put. pos_ must not be past the end, or compare throws; Value
        // checks that first.
        if (s_.compare(pos_, w.size(), w) != 0) {
            return false;
        }
        pos_ += w.size();
        return true;
    }

    // The character as UTF-8; a lone low surrogate U+DC80..U+DCFF stands for
    // the byte of a name that is not UTF-8 (Python's surrogateescape), and
    // gives that byte back. The writer never pairs surrogates.
    static bool Append(long code, std::string* out) {
        // This range lies inside the surrogate range below, so it must be tested first. Code
        // values come from four digits, so three bytes are enough: 20ac becomes e2 82 ac.
        if (code >= 0xdc80 && code <= 0xdcff) {
            *out += static_cast<char>(code & 0xff);
        } else if (code >= 0xd800 && code <= 0xdfff) {
            return false;
        } else if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xc0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            *out += static_cast<char>(0xe0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            *out += static_cast<char>(0x80 | (code & 0x3f));
        }
        return true;
    }

    // Appends the decoded text to *out without clearing it, so callers pass an empty string. Both
    // quotes are consumed but not stored.
    bool String(std::string* out) {
        if (!Eat('"')) {
            return false;
        }
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;  // JSON has control characters only as escapes
            }
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (pos_ >= s_.size()) {
                return false;
            }
            c = s_[pos_++];
            switch (c) {
                case 'n':
                    *out += '\n';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'u': {
                    if (pos_ + 4 > s_.size()) {
                        return false;
                    }
                    const std::string digits = s_.substr(pos_, 4);
                    char* end = nullptr;
                    const long code = std::strtol(digits.c_str(), &end, 16);
                    // The conversion has to reach the fourth character; for "12g4" it stops at the
                    // g and the string is refused.
                    if (end != digits.c_str() + 4 || !Append(code, out)) {
                        return false;
                    }
                    pos_ += 4;
                    break;
                }
                default:
                    *out += c;  // \" \\ \/
            }
        }
        // The loop ends at the closing quote or at the end of the text. The old position is
        // compared before the step, so an unterminated string gives false.
        return pos_++ < s_.size();
    }

    // Chooses the form by the first character after white space and calls itself for nested
    // values. It appends to text and items and adds to members, so *v must be a fresh Json.
    bool Value(Json* v) {
        SkipSpace();
        if (pos_ >= s_.size()) {
            return false;
        }
        const char c = s_[pos_];
        if (c == '{') {
            v->kind = Json::Kind::Object;
            ++pos_;
            if (Eat('}')) {
                return true;
            }
            do {
                std::string key;
                Json member;
                // A repeated key fails the parse instead of silently replacing the earlier member.
                // A comma before the closing brace fails too, because String then finds no quote.
                if (!String(&key) || !Eat(':') || !Value(&member) || v->has(key)) {
                    return false;
                }
                v->members[key] = member;
            } while (Eat(','));
            return Eat('}');
        }
        if (c == '[') {
            v->kind = Json::Kind::Array;
            ++pos_;
            if (Eat(']')) {
                return true;
            }
            do {
                Json item;
                if (!Value(&item)) {
                    return false;
                }
                v->items.push_back(item);
            } while (Eat(','));
            return Eat(']');
        }
        if (c == '"') {
            v->kind = Json::Kind::String;
            return String(&v->text);
        }
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            v->kind = Json::Kind::Number;
            char* end = nullptr;
            v->number = std::strtoll(s_.c_str() + pos_, &end, 10);
            const std::size_t used = static_cast<std::size_t>(end - (s_.c_str() + pos_));
            pos_ += used;
            // A lone minus sign converts nothing, so used is 0. For "1.5" the number is 1 and the
            // ".5" left over makes the caller fail.
            return used > 0;
        }
        if (Word("null")) {
            v->kind = Json::Kind::Null;
            return true;
        }
        v->kind = Json::Kind::Bool;
        // The failed try for "null" did not move the cursor, so this is still the first letter.
        // The result counts only if one of the two words then matches in full.
        v->boolean = s_[pos_] == 't';
        return Word("true") || Word("false");
    }

    // Only a reference, so the text must outlive the reader; Parse keeps its reader local for that
    // reason.
    const std::string& s_;
    std::size_t pos_ = 0;
};

}  // namespace lumisign::test
