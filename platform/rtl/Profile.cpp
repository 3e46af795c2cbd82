/*
 * Reads and writes INI-style profiles. Every call loads the whole file, splits it into lines and
 * searches them, so no state is kept between calls. Section and key names match with only ASCII
 * letters folded. A key is found only in the first section of that name, by scanning its body up
 * to the next header. A write edits the line list in memory and rewrites the whole file with CRLF
 * endings. TIniFile forwards each call to the free functions with its stored path.
 */
#include "rtl/Profile.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "rtl/Files.h"
#include "rtl/StringList.h"

namespace rtl {
namespace {

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(blanks);
    // For "  ab " b is 2 and e is 3, so substr(2, 2) gives "ab".
    return s.substr(b, e - b + 1);
}

// Letters A to Z fold to lower case; other bytes match only themselves, under any locale.
bool SameName(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return fold(x) == fold(y); });
}

// "[name]" (blanks around the name allowed) gives the name.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    auto close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Text after the first ']' is ignored: "[a] x" gives "a", and "[]" gives an empty name.
    return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
    line = Trim(line);
    return line.empty() || line.front() == ';';
}

// For "key = value" lines: the trimmed key and value.
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
    // Comment lines and section headers never count as keys, even when they hold '='. Only the
    // first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
    if (IsComment(line) || SectionName(line)) return std::nullopt;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::pair{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

std::string Unquote(std::string_view v) {
    // Quotes are stripped only when both ends hold the same quote character. 'x' gives x, while
    // 'x" stays as it is.
    const bool quoted = v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
    if (quoted) v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// The file's lines; a DOS end-of-file byte closing the file is not part of the last value.
bool LoadProfile(std::string_view file, std::vector<std::string>& lines) {
    auto text = ReadWholeFile(file);
    if (!text) return false;
    if (!text->empty() && text->back() == '\x1A') text->pop_back();
    lines = SplitLines(*text);
    return true;
}

// Index of the first line of the section's body, or -1.
int FindSection(const std::vector<std::string>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = SectionName(lines[i]);
        // The index returned is the line after the header. Later sections of the same name are
        // never searched.
        if (name && SameName(*name, section)) return static_cast<int>(i) + 1;
    }
    return -1;
}

// Index of the line the key's value is read from (the first match in the first matching section), or -1.
int FindKey(const std::vector<std::string>& lines, std::string_view section, std::string_view key) {
    int i = FindSection(lines, section);
    if (i < 0) return -1;
    for (size_t k = static_cast<size_t>(i); k < lines.size() && !SectionName(lines[k]); ++k) {
        auto kv = KeyValue(lines[k]);
        if (kv && SameName(kv->first, key)) return static_cast<int>(k);
    }
    return -1;
}

}  // namespace

int LeadingInt(std::string_view text, int defaultValue) {
    text = Trim(text);
    // from_chars does not take a leading '+'. Trailing text is ignored, so "12abc" gives 12. No
    // digits or an out-of-range value give the default.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)ptr;
    return ec == std::errc() ? value : defaultValue;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultText, std::string_view file) {
    std::vector<std::string> lines;
    if (!LoadProfile(file, lines)) return std::string(defaultText);
    const int k = FindKey(lines, section, key);
    // FindKey returns only lines where KeyValue succeeded, so the optional here always holds a
    // value.
    return k < 0 ? std::string(defaultText) : Unquote(KeyValue(lines[size_t(k)])->second);
}

int PrivateProfileLine(std::string_view section, std::string_view key, std::string_view file) {
    std::vector<std::string> lines;
    // Gives a 1-based line number. A missing key or an unreadable file gives 0, because -1 + 1 is
    // 0.
    return LoadProfile(file, lines) ? FindKey(lines, section, key) + 1 : 0;
}

std::vector<ProfileLine> ProfileLines(std::string_view file) {
    std::vector<std::string> lines;
    std::vector<ProfileLine> found;
    if (!LoadProfile(file, lines)) return found;
    std::string section;
    for (size_t k = 0; k < lines.size(); ++k) {
        const int line = static_cast<int>(k) + 1;
        // Blank lines and ';' lines are not reported. Lines before the first header carry an empty
        // section name.
        if (IsComment(lines[k])) continue;
        if (auto name = SectionName(lines[k])) {
            section = *name;
            found.push_back({ProfileLine::Section, line, section, {}});
        } else if (auto kv = KeyValue(lines[k])) {
            found.push_back({ProfileLine::Key, line, section, std::string(kv->first)});
        } else {
            found.push_back({ProfileLine::Foreign, line, section, std::string(Trim(lines[k]))});
        }
    }
    return found;
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         std::string_view file) {
    // This text marks a missing key or file, so it can be told apart from a value that is present.
    // A present but empty value still ends as the default through LeadingInt.
    static const std::string absent = "\x01";
    std::string text = GetPrivateProfileString(section, key, absent, file);
    if (text == absent) return defaultValue;
    return LeadingInt(text, defaultValue);
}

int GetPrivateProfileDecimal(std::string_view section, std::string_view key, int defaultValue,
                              std::string_view file) {
    const std::string text = GetPrivateProfileString(section, key, "", file);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stricter than GetPrivateProfileInt: the whole value must parse. "12" gives 12, while "12a",
    // "+12" or an empty value give the default.
    return ec == std::errc() && end == text.data() + text.size() ? value : defaultValue;
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view file) {
    std::vector<std::string> lines;
    // A missing file starts from no lines. A file that exists but cannot be read fails without
    // writing anything.
    if (FileExists(file) && !LoadProfile(file, lines)) return false;
    const std::string entry = std::string(key) + "=" + std::string(value);
    int body = FindSection(lines, section);
    if (body < 0) {
        // A blank line separates the new section from non-blank text before it.
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(entry);
    } else {
        size_t k = static_cast<size_t>(body);
        // With a body of "a=1", "" and "[next]", lastEntry ends just after "a=1". The new key goes
        // there, ahead of the blank line.
        size_t lastEntry = k;  // new keys go after the section's last non-blank line
        bool replaced = false;
        for (; k < lines.size() && !SectionName(lines[k]); ++k) {
            auto kv = KeyValue(lines[k]);
            if (kv && SameName(kv->first, key)) {
                // The whole line is replaced, so the key takes the caller's spelling and any
                // spacing or quotes are lost.
                lines[k] = entry;
                replaced = true;
                break;
            }
            if (!Trim(lines[k]).empty()) lastEntry = k + 1;
        }
        if (!replaced) lines.insert(lines.begin() + static_cast<long>(lastEntry), entry);
    }
    std::string text;
    // Every line, the last included, ends in CRLF, whatever endings the file had before.
    for (const auto& l : lines) text += l + "\r\n";
    return WriteWholeFile(file, text);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultText) const {
    return GetPrivateProfileString(section, key, defaultText, path_);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    return GetPrivateProfileInt(section, key, defaultValue, path_);
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return WritePrivateProfileString(section, key, value, path_);
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    return WritePrivateProfileString(section, key, std::to_string(value), path_);
}

}  // namespace rtl
