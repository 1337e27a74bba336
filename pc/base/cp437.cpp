// The code page 437 table and its UTF-8 forms.
#include "pc/base/cp437.h"

#include <string>


namespace pc {

namespace {

// Unicode code point of every code page 437 byte.
constexpr std::array<uint16_t, 256> kCodePoints = {
    // 0x00-0x1F: blank, then the PC's graphics for the control range
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20-0x7F: ASCII, and the house at 0x7F
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80-0xAF: accented letters, currency, punctuation
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0-0xDF: shades, box drawing, blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0-0xFF: Greek letters and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr Utf8Glyph Encode(uint16_t cp) {
    Utf8Glyph glyph;
    if (cp < 0x80) {
        glyph.bytes[0] = static_cast<char>(cp);
        glyph.length = 1;
    } else if (cp < 0x800) {
        glyph.bytes[0] = static_cast<char>(0xC0 | cp >> 6);
        glyph.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        glyph.length = 2;
    } else {
        glyph.bytes[0] = static_cast<char>(0xE0 | cp >> 12);
        glyph.bytes[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        glyph.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        glyph.length = 3;
    }
    return glyph;
}

constexpr std::array<Utf8Glyph, 256> MakeGlyphs() {
    std::array<Utf8Glyph, 256> glyphs{};
    for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = Encode(kCodePoints[i]);
    return glyphs;
}

constexpr std::array<Utf8Glyph, 256> kGlyphs = MakeGlyphs();

// The lower-case letters above 0x7F that have an upper case in the code
// page, and that upper case.
struct CasePair {
    uint8_t lower;
    uint8_t upper;
};
constexpr std::array<CasePair, 8> kCasePairs = {{
    {0x87, 0x80},  // ç Ç
    {0x81, 0x9A},  // ü Ü
    {0x82, 0x90},  // é É
    {0x84, 0x8E},  // ä Ä
    {0x86, 0x8F},  // å Å
    {0x91, 0x92},  // æ Æ
    {0x94, 0x99},  // ö Ö
    {0xA4, 0xA5},  // ñ Ñ
}};

}  // namespace

const Utf8Glyph& Cp437Glyph(uint8_t ch) { return kGlyphs[ch]; }

bool Cp437FromCodePoint(uint32_t codePoint, uint8_t& ch) {
    for (std::size_t i = 0x80; i < kCodePoints.size(); ++i) {
        if (kCodePoints[i] == codePoint) {
            ch = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

Utf8Char DecodeUtf8(std::string_view s) {
    const uint8_t lead = static_cast<uint8_t>(s[0]);
    Utf8Char result;
    if (lead < 0x80) {
        result.codePoint = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        result.length = 2;
        result.codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        result.length = 3;
        result.codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        result.length = 4;
        result.codePoint = lead & 0x07;
    } else {
        return result;  // Invalid, 1 byte
    }
    for (std::size_t i = 1; i < result.length; ++i) {
        if (i == s.size()) return {Utf8Char::Status::Incomplete, i, 0};
        const uint8_t b = static_cast<uint8_t>(s[i]);
        if ((b & 0xC0) != 0x80) return {Utf8Char::Status::Invalid, i, 0};
        result.codePoint = result.codePoint << 6 | (b & 0x3F);
    }
    result.status = Utf8Char::Status::Complete;
    return result;
}

std::string Cp437NameToUtf8(std::string_view name) {
    std::string text;
    for (char c : name) {
        const auto ch = static_cast<uint8_t>(c);
        if (ch < 0x80) {
            text += c;
        } else {
            text += kGlyphs[ch].view();
        }
    }
    return text;
}

bool Utf8NameToCp437(std::string_view name, std::string& dosName) {
    dosName.clear();
    while (!name.empty()) {
        const Utf8Char c = DecodeUtf8(name);
        if (c.status != Utf8Char::Status::Complete) return false;
        uint8_t ch = static_cast<uint8_t>(c.codePoint);
        if (c.codePoint >= 0x80 && !Cp437FromCodePoint(c.codePoint, ch)) return false;
        dosName += static_cast<char>(ch);
        name.remove_prefix(c.length);
    }
    return true;
}

uint8_t Cp437Upper(uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 'a' + 'A');
    for (const CasePair& pair : kCasePairs) {
        if (ch == pair.lower) return pair.upper;
    }
    return ch;
}

bool SameCp437IgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Cp437Upper(static_cast<uint8_t>(a[i])) != Cp437Upper(static_cast<uint8_t>(b[i]))) return false;
    }
    return true;
}

std::string Cp437ToUtf8(uint8_t ch) { return std::string(Cp437Glyph(ch).view()); }

}  // namespace pc
