/*
 * Turns UTF-8 text into text that HTML or XML markup can hold, copying it into a new string and
 * replacing the characters each rule names. The reserved-character rule works on single bytes,
 * while the entity and XML rules take one UTF-8 sequence at a time and move on by its length.
 * Entity names come from a sorted constant table searched by code point. Both XML functions share
 * one routine, which a flag tells whether double quotes need escaping. No function notices text
 * that is already escaped, so escaping twice turns &lt; into &amp;lt;.
 */
#include "common/control/markup_escape.hpp"

#include <algorithm>
#include <iterator>

#include "common/control/utf8.hpp"

namespace mervane::common::control::markup {

namespace {

// One table row. The names are string literals, so entityOf can hand out a pointer to one that
// stays valid for the life of the program.
struct Entity {
    char32_t codePoint;
    // The bare name, without the & and ; that escapeNamedEntities puts around it.
    const char* name;
};

// The named character references of HTML 4.0, ordered by code point.
constexpr Entity kEntities[] = {
    {0x22, "quot"},     {0x26, "amp"},       {0x3C, "lt"},        {0x3E, "gt"},       {0xA0, "nbsp"},
    {0xA1, "iexcl"},    {0xA2, "cent"},      {0xA3, "pound"},     {0xA4, "curren"},   {0xA5, "yen"},
    {0xA6, "brvbar"},   {0xA7, "sect"},      {0xA8, "uml"},       {0xA9, "copy"},     {0xAA, "ordf"},
    {0xAB, "laquo"},    {0xAC, "not"},       {0xAD, "shy"},       {0xAE, "reg"},      {0xAF, "macr"},
    {0xB0, "deg"},      {0xB1, "plusmn"},    {0xB2, "sup2"},      {0xB3, "sup3"},     {0xB4, "acute"},
    {0xB5, "micro"},    {0xB6, "para"},      {0xB7, "middot"},    {0xB8, "cedil"},    {0xB9, "sup1"},
    {0xBA, "ordm"},     {0xBB, "raquo"},     {0xBC, "frac14"},    {0xBD, "frac12"},   {0xBE, "frac34"},
    {0xBF, "iquest"},   {0xC0, "Agrave"},    {0xC1, "Aacute"},    {0xC2, "Acirc"},    {0xC3, "Atilde"},
    {0xC4, "Auml"},     {0xC5, "Aring"},     {0xC6, "AElig"},     {0xC7, "Ccedil"},   {0xC8, "Egrave"},
    {0xC9, "Eacute"},   {0xCA, "Ecirc"},     {0xCB, "Euml"},      {0xCC, "Igrave"},   {0xCD, "Iacute"},
    {0xCE, "Icirc"},    {0xCF, "Iuml"},      {0xD0, "ETH"},       {0xD1, "Ntilde"},   {0xD2, "Ograve"},
    {0xD3, "Oacute"},   {0xD4, "Ocirc"},     {0xD5, "Otilde"},    {0xD6, "Ouml"},     {0xD7, "times"},
    {0xD8, "Oslash"},   {0xD9, "Ugrave"},    {0xDA, "Uacute"},    {0xDB, "Ucirc"},    {0xDC, "Uuml"},
    {0xDD, "Yacute"},   {0xDE, "THORN"},     {0xDF, "szlig"},     {0xE0, "agrave"},   {0xE1, "aacute"},
    {0xE2, "acirc"},    {0xE3, "atilde"},    {0xE4, "auml"},      {0xE5, "aring"},    {0xE6, "aelig"},
    {0xE7, "ccedil"},   {0xE8, "egrave"},    {0xE9, "eacute"},    {0xEA, "ecirc"},    {0xEB, "euml"},
    {0xEC, "igrave"},   {0xED, "iacute"},    {0xEE, "icirc"},     {0xEF, "iuml"},     {0xF0, "eth"},
    {0xF1, "ntilde"},   {0xF2, "ograve"},    {0xF3, "oacute"},    {0xF4, "ocirc"},    {0xF5, "otilde"},
    {0xF6, "ouml"},     {0xF7, "divide"},    {0xF8, "oslash"},    {0xF9, "ugrave"},   {0xFA, "uacute"},
    {0xFB, "ucirc"},    {0xFC, "uuml"},      {0xFD, "yacute"},    {0xFE, "thorn"},    {0xFF, "yuml"},
    {0x152, "OElig"},   {0x153, "oelig"},    {0x160, "Scaron"},   {0x161, "scaron"},  {0x178, "Yuml"},
    {0x192, "fnof"},    {0x2C6, "circ"},     {0x2DC, "tilde"},    {0x391, "Alpha"},   {0x392, "Beta"},
    {0x393, "Gamma"},   {0x394, "Delta"},    {0x395, "Epsilon"},  {0x396, "Zeta"},    {0x397, "Eta"},
    {0x398, "Theta"},   {0x399, "Iota"},     {0x39A, "Kappa"},    {0x39B, "Lambda"},  {0x39C, "Mu"},
    {0x39D, "Nu"},      {0x39E, "Xi"},       {0x39F, "Omicron"},  {0x3A0, "Pi"},      {0x3A1, "Rho"},
    {0x3A3, "Sigma"},   {0x3A4, "Tau"},      {0x3A5, "Upsilon"},  {0x3A6, "Phi"},     {0x3A7, "Chi"},
    {0x3A8, "Psi"},     {0x3A9, "Omega"},    {0x3B1, "alpha"},    {0x3B2, "beta"},    {0x3B3, "gamma"},
    {0x3B4, "delta"},   {0x3B5, "epsilon"},  {0x3B6, "zeta"},     {0x3B7, "eta"},     {0x3B8, "theta"},
    {0x3B9, "iota"},    {0x3BA, "kappa"},    {0x3BB, "lambda"},   {0x3BC, "mu"},      {0x3BD, "nu"},
    {0x3BE, "xi"},      {0x3BF, "omicron"},  {0x3C0, "pi"},       {0x3C1, "rho"},     {0x3C2, "sigmaf"},
    {0x3C3, "sigma"},   {0x3C4, "tau"},      {0x3C5, "upsilon"},  {0x3C6, "phi"},     {0x3C7, "chi"},
    {0x3C8, "psi"},     {0x3C9, "omega"},    {0x3D1, "thetasym"}, {0x3D2, "upsih"},   {0x3D6, "piv"},
    {0x2002, "ensp"},   {0x2003, "emsp"},    {0x2009, "thinsp"},  {0x200C, "zwnj"},   {0x200D, "zwj"},
    {0x200E, "lrm"},    {0x200F, "rlm"},     {0x2013, "ndash"},   {0x2014, "mdash"},  {0x2018, "lsquo"},
    {0x2019, "rsquo"},  {0x201A, "sbquo"},   {0x201C, "ldquo"},   {0x201D, "rdquo"},  {0x201E, "bdquo"},
    {0x2020, "dagger"}, {0x2021, "Dagger"},  {0x2022, "bull"},    {0x2026, "hellip"}, {0x2030, "permil"},
    {0x2032, "prime"},  {0x2033, "Prime"},   {0x2039, "lsaquo"},  {0x203A, "rsaquo"}, {0x203E, "oline"},
    {0x2044, "frasl"},  {0x20AC, "euro"},    {0x2111, "image"},   {0x2118, "weierp"}, {0x211C, "real"},
    {0x2122, "trade"},  {0x2135, "alefsym"}, {0x2190, "larr"},    {0x2191, "uarr"},   {0x2192, "rarr"},
    {0x2193, "darr"},   {0x2194, "harr"},    {0x21B5, "crarr"},   {0x21D0, "lArr"},   {0x21D1, "uArr"},
    {0x21D2, "rArr"},   {0x21D3, "dArr"},    {0x21D4, "hArr"},    {0x2200, "forall"}, {0x2202, "part"},
    {0x2203, "exist"},  {0x2205, "empty"},   {0x2207, "nabla"},   {0x2208, "isin"},   {0x2209, "notin"},
    {0x220B, "ni"},     {0x220F, "prod"},    {0x2211, "sum"},     {0x2212, "minus"},  {0x2217, "lowast"},
    {0x221A, "radic"},  {0x221D, "prop"},    {0x221E, "infin"},   {0x2220, "ang"},    {0x2227, "and"},
    {0x2228, "or"},     {0x2229, "cap"},     {0x222A, "cup"},     {0x222B, "int"},    {0x2234, "there4"},
    {0x223C, "sim"},    {0x2245, "cong"},    {0x2248, "asymp"},   {0x2260, "ne"},     {0x2261, "equiv"},
    {0x2264, "le"},     {0x2265, "ge"},      {0x2282, "sub"},     {0x2283, "sup"},    {0x2284, "nsub"},
    {0x2286, "sube"},   {0x2287, "supe"},    {0x2295, "oplus"},   {0x2297, "otimes"}, {0x22A5, "perp"},
    {0x22C5, "sdot"},   {0x2308, "lceil"},   {0x2309, "rceil"},   {0x230A, "lfloor"}, {0x230B, "rfloor"},
    {0x2329, "lang"},   {0x232A, "rang"},    {0x25CA, "loz"},     {0x2660, "spades"}, {0x2663, "clubs"},
    {0x2665, "hearts"}, {0x2666, "diams"}};

// Finds the name by binary search, which works only while the table stays sorted by code point, so
// a new row has to go in at its place. Returns null when the character has no row.
const char* entityOf(char32_t codePoint) {
    const auto* end = std::end(kEntities);
    // Yields the first row not below the code point: for 0xFC the uuml row itself, for 0x100 the
    // next one up, 0x152.
    const auto* it = std::lower_bound(std::begin(kEntities), end, codePoint,
                                      [](const Entity& e, char32_t cp) { return e.codePoint < cp; });
    // The end test comes first because a code point above 0x2666 lands past the last row, which
    // must not be read. The equality test then rejects near hits such as 0x152 for 0x100.
    return it != end && it->codePoint == codePoint ? it->name : nullptr;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What XML 1.0 has no character for (surrogates never decode as well-formed UTF-8).
bool forbiddenInXml(char32_t code) {
    // Vertical tab 0x0B is forbidden, for example, while tab 0x09 and DEL 0x7F pass.
    return (code < 0x20 && code != 0x09 && code != 0x0A && code != 0x0D) || code == 0xFFFE || code == 0xFFFF;
}

// The apostrophe is left as it is in both modes, so an attribute value escaped here has to be
// written between double quotes.
std::string escapeXml(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The loop moves on by step.length whatever the branch, so it relies on a length of at
        // least 1 for malformed input too; with 0 it would never end.
        const Utf8Sequence step = utf8SequenceAt(text, i);
        // The malformed case is tested first, so step.code is looked at only when the sequence did
        // decode. Either way one U+FFFD replaces the whole step.
        if (!step.wellFormed || forbiddenInXml(step.code)) {
            out += kReplacement;
        } else if (step.code == '&') {
            out += "&amp;";
        } else if (step.code == '<') {
            out += "&lt;";
        } else if (step.code == '>') {
            // XML does not allow ]]> in character data; escaping each > rules it out without a
            // look at the neighbours.
            out += "&gt;";
        } else if (step.code == '"' && attribute) {
            out += "&quot;";
        } else {
            out.append(text.substr(i, step.length));
        }
        i += step.length;
    }
    return out;
}

}  // namespace

// Needs no decoding: the bytes of a multi-byte UTF-8 character are all 0x80 or above and match
// none of the cases, so they pass through in order.
std::string escapeReservedCharacters(std::string_view text) {
    std::string out;
    // Only a lower bound, since a replacement is longer than the character it stands for.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                // The numeric form is used because HTML 4.0 defines no &apos;.
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string escapeNamedEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence step = utf8SequenceAt(text, i);
        if (!step.wellFormed) {
            // Malformed bytes go through unchanged here, whereas escapeXml replaces them.
            out.append(text.substr(i, step.length));
        } else if (step.code == '\'') {
            // The apostrophe has no row in the table, so entityOf would return null and it needs a
            // branch of its own.
            out += "&#39;";
        } else if (const char* name = entityOf(step.code)) {
            out += '&';
            out += name;
            out += ';';
        } else {
            out.append(text.substr(i, step.length));
        }
        i += step.length;
    }
    return out;
}

// Repeats the tests of escapeNamedEntities without building a string. A character given its own
// branch there needs one here too, or the two disagree.
bool isEscapedByNamedEntities(char32_t codePoint) {
    return codePoint == '\'' || entityOf(codePoint) != nullptr;
}

std::string escapeXmlAttribute(std::string_view text) { return escapeXml(text, true); }

std::string escapeXmlText(std::string_view text) { return escapeXml(text, false); }

}  // namespace mervane::common::control::markup
