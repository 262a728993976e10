// The INI dialect, byte for byte: every case runs through the platform's profile reader (under Wine the
// real GetPrivateProfileStringA) and through the portable reader, from a file and from memory, and all
// must write exactly the expected bytes (the rest of the buffer untouched) and return the expected count.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ini_dialect.h"
#include "platform.h"

namespace nvx {
namespace {

// Runs one table of INI cases through three readers and then compares the platform's reader with
// the portable one on generated files. The macro turns the entries of the included list into char
// constants. A case either goes to disk under a fresh name or is handed over in memory, and its
// output lands in a buffer filled with a marker byte, so both the bytes written and those left
// alone are checked. The generated part first reads a section's key list, then asks both readers
// for the values of the names found in it.
#define NVX_TEXT(n, t) constexpr char n[] = t;
#include "ini.texts_gbk.inc"
#undef NVX_TEXT

// Besides filling the buffers, it appears inside an expected text where a reader must skip a byte
// in the middle of its output.
constexpr char kUntouched = '\xAA';
constexpr int kSlack = 8;  // bytes after the buffer that no reader may write

// N - 1 removes only the literal's own terminator, so written NULs stay: Bytes("5\0\0") has three
// bytes. Literals are split after \0 where a digit follows, because "\02" would be read as one
// octal escape.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

struct ReadCase {
  std::string name;
  // An empty text stands for a missing file, so an existing but empty file can't be expressed as a
  // case.
  std::string ini;
  std::string section;
  bool list;  // the key list (a null key) rather than one value
  std::string key;
  std::string def;
  // The size told to the reader, which may be 0; the real buffer is kSlack bytes longer.
  int size;
  std::string expected;  // the bytes written from the start, kUntouched where a byte is left alone
  int result;
};

// The key stays empty and unused, as list makes the readers receive a null key. The default comes
// last so that most rows can omit it.
ReadCase List(std::string name, std::string ini, std::string section, int size, std::string expected, int result,
              std::string def = "") {
  return {std::move(name), std::move(ini), std::move(section), true, "", std::move(def), size, std::move(expected),
          result};
}

ReadCase Value(std::string name, std::string ini, std::string section, std::string key, int size,
               std::string expected, int result, std::string def = "") {
  return {std::move(name), std::move(ini),      std::move(section), false, std::move(key),
          std::move(def),  size,                std::move(expected), result};
}

// The list of this section is "1", "2", an empty name and "3": the comment and the line without
// '=' are left out, while "=empty" counts as a key with no name. Each name counts with its NUL, so
// the result is 2 + 2 + 1 + 2 = 7, without the closing NUL.
const std::string kPolicies = "[SafePolicy]\r\n1=Code\r\n 2 = \"Cert\" \r\n;3=x\r\nnoeq\r\n=empty\r\n3=SMS\r\n";
// [S] and [s] are the same name, so the second one is never reached by a lookup. "[S5" has no
// closing bracket and is no header, which is why key 8 belongs to the section "S4]x".
const std::string kSections = "0=before\n[S]\n1=a\n1=b\nA=up\n[s]\n2=z\n[ S2 ]\n5=five\n[S3] junk\n6=six\n"
                              "[S4]x]\n7=seven\n[S5\n8=eight\n";
const std::string kLines = "[S6]\n1=a=b\n2=  \n3 =\n4=a ;c\n5=#x\n\t6\t=\ttab\t\n\v7\f=\fvf\f\n8=\x1asub\x1a\n";
// Covers matching, mismatched, lone, empty and nested quotes. Only a matching outer pair goes:
// "a"b" in double quotes reads as a"b, while "x' stays whole.
const std::string kQuotes = "[Q]\n1=\"x\"\n2='x'\n3=\"x'\n4=\"\n5=\"\"\n6= \" x \" \n7=''\n8=\"a\"b\"\n";

// Both ends are included. Keys(1000, 1300) makes 301 names of five characters, so the full list
// takes 301 * 6 = 1806 bytes.
std::string Keys(int first, int last) {
  std::string ini = "[K]\n";
  for (int i = first; i <= last; ++i) ini += "k" + std::to_string(i) + "=v\n";
  return ini;
}

// Names of two GBK characters and three digits (7 bytes): 300 of them hold more than 2046 bytes only
// once written out as bytes, so the list is cut at the narrow stage.
std::string GbkKeys() {
  // With its NUL a name takes 6 characters but 8 bytes, so 300 names are 1800 characters, which
  // fit in 2046, and 2400 bytes, which don't.
  std::string ini = "[C]\n";
  for (int i = 100; i < 400; ++i) ini += kZhongWen + std::to_string(i) + "=v\n";
  return ini;
}

// The 255 names from 100 to 354 take 255 * 8 = 2040 bytes. Four bytes of the next name's
// characters and its first digit bring this to 2045, and the single NUL fills the 2046-byte
// buffer.
std::string GbkKeyListCut() {
  std::string list;
  for (int i = 100; i <= 354; ++i) list += kZhongWen + std::to_string(i) + std::string(1, '\0');
  return list + kZhongWen + "3" + std::string(1, '\0');  // 2045 bytes, then the last byte's NUL
}

std::string Repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each row holds the exact bytes and count, so a new row needs both worked out by hand. In a list,
// the count includes the NUL after each name but not the one that closes the list.
std::vector<ReadCase> Cases() {
  const std::string nul(1, '\0');
  // One byte short of the 254 that a 255-byte buffer can hold beside its NUL. A two-byte character
  // after it no longer fits: byte 253 is left untouched, the NUL goes to byte 254, and the result
  // is still 254, counting the skipped byte.
  const std::string a253(253, 'a');
  // Longer than the 255-byte value buffer, to show that names are neither cut in a list nor when
  // compared. Its list result is 300 + 1 + 1 + 1 = 303.
  const std::string longKey(300, '1');
  // A list cut by character count returns size - 2. Size 18 gives 16, ending inside the third name
  // as "k100" with one NUL; size 20 gives 18, where the third name ends exactly and both NULs fit.
  // A list cut while being written as bytes returns size - 1 instead, as the GBK row with 2045
  // shows. Missing keys and sections differ too: a value's default loses its outer quotes and
  // trailing blanks, while a list's default is returned unchanged.
  return {
      // Key lists.
      List("listInFileOrderWithoutCommentsAndBareLines", kPolicies, "SafePolicy", 2046, Bytes("1\0" "2\0" "\0" "3\0\0"), 7),
      List("listRepeatsDuplicatesOfTheFirstSection", kSections, "s", 2046, Bytes("1\0" "1\0" "A\0\0"), 6),
      List("linesBeforeAnyHeaderFormTheEmptySection", kSections, "", 2046, Bytes("0\0\0"), 2),
      List("headerNameIsTrimmed", kSections, "S2", 2046, Bytes("5\0\0"), 2),
      List("requestedListSectionIsNotTrimmed", kSections, " S2 ", 2046, Bytes("\0"), 0),
      List("textAfterTheLastBracketIgnored", kSections, "S3", 2046, Bytes("6\0\0"), 2),
      List("headerRunsToTheLastBracket", kSections, "S4]x", 2046, Bytes("7\0" "8\0\0"), 4),
      List("headerWithoutBracketIsABareKey", kSections, "S5", 2046, Bytes("\0"), 0),
      List("missingSectionGivesTheDefaultAsItIs", kSections, "none", 100, Bytes(" x  \0"), 4, " x  "),
      List("missingFileGivesTheDefault", "", "S", 100, Bytes("DEF\0"), 3, "DEF"),
      List("firstNameEmptyGivesTheDefault", "[S]\n=a\n1=b\n", "S", 100, Bytes("DEF\0"), 3, "DEF"),
      List("secondEmptyNameInARowIsNoKey", "[S]\n1=c\n=a\n=b\n" + nul + "x=d\n=e\n2=f\n", "S", 100,
           Bytes("1\0" "\0" "\0" "2\0\0"), 6),
      List("cutInsideTheLastName", Keys(1000, 1300), "K", 18, Bytes("k1000\0k1001\0k100\0"), 16),
      List("cutAfterAWholeName", Keys(1000, 1300), "K", 19, Bytes("k1000\0k1001\0k1002\0"), 17),
      List("cutWithRoomForTheSecondNul", Keys(1000, 1300), "K", 20, Bytes("k1000\0k1001\0k1002\0\0"), 18),
      List("cutToOneCharacter", Keys(1000, 1300), "K", 21, Bytes("k1000\0k1001\0k1002\0k\0"), 19),
      List("sizeThree", Keys(1000, 1300), "K", 3, Bytes("k\0"), 1),
      List("sizeTwo", Keys(1000, 1300), "K", 2, Bytes("\0"), 0),
      List("sizeOne", Keys(1000, 1300), "K", 1, Bytes("\0"), 0),
      List("sizeZeroWritesNothing", Keys(1000, 1300), "K", 0, "", 0),
      List("wholeListOfTheKeyListSize", Keys(1000, 1300), "K", 2046,
           [] {
             // Built in a lambda because the list holds 301 names. The extra NUL at its end is
             // written but not counted in 1806.
             std::string all;
             for (int i = 1000; i <= 1300; ++i) all += "k" + std::to_string(i) + std::string(1, '\0');
             return all + std::string(1, '\0');
           }(),
           1806),
      List("gbkNamesCutAtTheNarrowStageEndWithOneNul", GbkKeys(), "C", 2046, GbkKeyListCut(), 2045),
      List("nameLongerThanTheValueBufferListedWhole", "[L]\n" + longKey + "=long\n2=two\n", "L", 2046,
           longKey + Bytes("\0" "2\0\0"), 303),
      List("leadByteTakesTheLineBreak", "[S]\n1=a\x81\n2=b\n3=c\xa3\n[X\x81]\n4=d\n", "S", 100,
           Bytes("1\0" "3\0" "4\0\0"), 6),
      List("invalidPairsReadAsQuestionMarks", "[S]\nk\x81\x20=v\nm\xa2\xab=w\nn\xaa\xa1=x\np\x81\x7f=z\n", "S", 100,
           Bytes("k?\0m\xa2\xab\0n\xaa\xa1\0p?\0\0"), 14),
      List("nulEndsANameButNotTheLine", "[N]\n1=a" + nul + "b\n2=c\n" + nul + "\n3=d\n", "N", 100,
           Bytes("1\0" "2\0" "3\0\0"), 6),
      List("utf8MarkSkipped", "\xef\xbb\xbf[Q]\n1=a\n", "Q", 100, Bytes("1\0\0"), 2),
      List("crAloneEndsALine", "[Q]\r1=a\r2=b\r", "Q", 100, Bytes("1\0" "2\0\0"), 4),
      List("requestedLeadByteAtTheEndIsDropped", kSections, "\x81", 100, Bytes("0\0\0"), 2),

      // Values.
      Value("valueTrimmedAndUnquoted", kPolicies, "SafePolicy", "2", 255, Bytes("Cert\0"), 4),
      Value("requestedKeyTrimmed", kPolicies, "SafePolicy", " 2 ", 255, Bytes("Cert\0"), 4),
      Value("commentReadable", kPolicies, "SafePolicy", ";3", 255, Bytes("x\0"), 1),
      Value("bareKeyGivesTheDefault", kPolicies, "SafePolicy", "noeq", 255, Bytes("DEF\0"), 3, "DEF"),
      Value("duplicateGivesTheFirstValue", kSections, "s", "1", 255, Bytes("a\0"), 1),
      Value("keyCaseIgnored", kSections, "S", "a", 255, Bytes("up\0"), 2),
      Value("onlyTheFirstSectionOfANameCounts", kSections, "S", "2", 255, Bytes("\0"), 0),
      Value("requestedValueSectionTrimmed", kSections, " S2 ", "5", 255, Bytes("five\0"), 4),
      Value("firstEqualsSplits", kLines, "S6", "1", 255, Bytes("a=b\0"), 3),
      Value("blankValue", kLines, "S6", "2", 255, Bytes("\0"), 0),
      Value("semicolonInsideAValueKept", kLines, "S6", "4", 255, Bytes("a ;c\0"), 4),
      Value("hashIsOrdinary", kLines, "S6", "5", 255, Bytes("#x\0"), 2),
      Value("tabsTrimmed", kLines, "S6", "6", 255, Bytes("tab\0"), 3),
      Value("verticalTabAndFormFeedTrimmed", kLines, "S6", "7", 255, Bytes("vf\0"), 2),
      Value("controlZTrimmed", kLines, "S6", "8", 255, Bytes("sub\0"), 3),
      Value("doubleQuotesRemoved", kQuotes, "Q", "1", 255, Bytes("x\0"), 1),
      Value("singleQuotesRemoved", kQuotes, "Q", "2", 255, Bytes("x\0"), 1),
      Value("mismatchedQuotesKept", kQuotes, "Q", "3", 255, Bytes("\"x'\0"), 3),
      Value("loneQuoteKept", kQuotes, "Q", "4", 255, Bytes("\"\0"), 1),
      Value("emptyQuotes", kQuotes, "Q", "5", 255, Bytes("\0"), 0),
      Value("blanksInsideQuotesKept", kQuotes, "Q", "6", 255, Bytes(" x \0"), 3),
      Value("onlyTheOuterQuotesRemoved", kQuotes, "Q", "8", 255, Bytes("a\"b\0"), 3),
      Value("fullWidthLettersComparedExactly", std::string("[S]\nk") + kFullWidthUpperA + "=v\n", "S",
            std::string("K") + kFullWidthLowerA, 255, Bytes("\0"), 0),
      Value("asciiLettersBesideGbkFolded", std::string("[S]\nk") + kFullWidthUpperA + "=v\n", "S",
            std::string("K") + kFullWidthUpperA, 255, Bytes("v\0"), 1),
      Value("lineBreakInsideAPairBelongsToTheValue", "[S]\n1=a\x81\n2=b\n", "S", "1", 255, Bytes("a?2=b\0"), 5),
      Value("invalidPairFoundByQuestionMark", "[S]\nk\x81\x20=v\n", "S", "k?", 255, Bytes("v\0"), 1),
      Value("nulEndsAValue", "[N]\n1=a" + nul + "b\n", "N", "1", 255, Bytes("a\0"), 1),
      Value("longNameReadWhole", "[L]\n" + longKey + "=long\n", "L", longKey, 255, Bytes("long\0"), 4),
      Value("longNameCutIsAnotherKey", "[L]\n" + longKey + "=long\n", "L", longKey.substr(0, 254), 255, Bytes("\0"), 0),
      Value("valueCutAt254", "[V]\n1=" + std::string(300, 'a') + "\n", "V", "1", 255, std::string(254, 'a') + nul,
            254),
      Value("gbkCharacterThatDoesNotFitIsLeftOut", "[V]\n1=" + a253 + kZhong + kZhong + "\n", "V", "1", 255,
            a253 + kUntouched + nul, 254),
      Value("gbkValueCutOnWholeCharacters", "[V]\n1=" + Repeat(kZhong, 150) + "\n", "V", "1", 255,
            Repeat(kZhong, 127) + nul, 254),
      Value("quotedValueThatFits", "[V]\n1=\"" + a253 + "\"\n", "V", "1", 255, a253 + nul, 253),
      Value("quotedValueOneTooLongLosesItsLastCharacter", "[V]\n1=\"" + a253 + "b\"\n", "V", "1", 255, a253 + nul,
            253),
      Value("missingKeyDefaultUnquoted", kQuotes, "Q", "9", 100, Bytes("x\0"), 1, "\"x\""),
      Value("missingKeyDefaultLosesTrailingBlanks", kQuotes, "Q", "9", 100, Bytes("  x\0"), 3, "  x  "),
      Value("missingFileDefaultUnquotedAndCut", "", "Q", "1", 3, Bytes("x\0"), 1, "\"xy\""),
      Value("valueIntoOneByte", kQuotes, "Q", "1", 1, Bytes("\0"), 0),
      Value("valueIntoNothing", kQuotes, "Q", "1", 0, "", 0),
      Value("crLfLineEnds", "[Q]\r\n1=a\r\n2=b\r\n", "Q", "2", 100, Bytes("b\0"), 1),
      Value("utf8MarkSkippedBeforeAValue", "\xef\xbb\xbf[Q]\n1=a\n", "Q", "1", 100, Bytes("a\0"), 1),
  };
}

// One folder for the whole run, removed at its end.
struct CaseFolderOwner {
  std::filesystem::path path;
  // The random part of the name keeps runs that share the temporary directory apart.
  CaseFolderOwner()
      : path(std::filesystem::temp_directory_path() / ("nvx-ini-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path);
  }
  ~CaseFolderOwner() {
    // With an error code, remove_all reports file system errors instead of throwing them, and an
    // exception leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path &CaseFolder() {
  // Created on the first call and destroyed at normal program exit, so the files stay available to
  // all tests in between.
  static const CaseFolderOwner folder;
  return folder.path;
}

// A file of its own per case and call: the Windows reader caches files by name and time.
std::string WriteCaseFile(const std::string &name, const std::string &bytes) {
  // The counter makes names unique even when the same case is written once per reader or when the
  // generated files all share one name.
  static int serial = 0;
  const auto path = CaseFolder() / (name + "-" + std::to_string(serial++) + ".ini");
  // Binary mode keeps CR, LF and \x1a as given on Windows too. The stream is a temporary, so it is
  // flushed and closed at the end of this statement, before a reader opens the file.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

using Reader = int (*)(const ReadCase &c, char *out, const std::string &path);

// A null key asks for the list of names, so an empty key has to be passed as a real empty string
// to stay a value lookup.
int ThroughPlatform(const ReadCase &c, char *out, const std::string &path) {
  return platform::ReadProfileString(c.section.c_str(), c.list ? nullptr : c.key.c_str(), c.def.c_str(), out,
                                     c.size, path.c_str());
}

int ThroughPortableFile(const ReadCase &c, char *out, const std::string &path) {
  return ini::ReadProfileString(c.section.c_str(), c.list ? nullptr : c.key.c_str(), c.def.c_str(), out, c.size,
                                path.c_str());
}

// A null text plays the part of the missing file here, and the path is ignored. The length is
// passed explicitly because the text may hold NULs.
int ThroughPortableText(const ReadCase &c, char *out, const std::string &) {
  const bool missing = c.ini.empty();
  return ini::ReadProfileText(missing ? nullptr : c.ini.data(), static_cast<int>(c.ini.size()), c.section.c_str(),
                              c.list ? nullptr : c.key.c_str(), c.def.c_str(), out, c.size);
}

class IniDialectTest : public ::testing::TestWithParam<ReadCase> {};

// Each reader gets a fresh buffer and, unless the case is about a missing file, a fresh file, so
// nothing from one reader can help the next.
TEST_P(IniDialectTest, EveryReaderWritesTheSameBytes) {
  const ReadCase &c = GetParam();
  const struct {
    const char *name;
    Reader read;
  } readers[] = {{"platform", ThroughPlatform}, {"portable file", ThroughPortableFile},
                 {"portable text", ThroughPortableText}};
  for (const auto &reader : readers) {
    // An empty text stands for a file that does not exist.
    const std::string path = c.ini.empty() ? (CaseFolder() / "missing.ini").string() : WriteCaseFile(c.name, c.ini);
    // The slack also gives the size 0 cases a real buffer, so a reader that writes there is
    // caught.
    std::vector<char> buffer(static_cast<size_t>(c.size + kSlack), kUntouched);
    const int result = reader.read(c, buffer.data(), path);
    EXPECT_EQ(result, c.result) << reader.name;
    EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected) << reader.name;
    // Starts where the expected bytes end, so it covers the unused rest of the buffer as well as
    // the slack behind it.
    for (size_t i = c.expected.size(); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kUntouched) << reader.name << ": byte " << i;
    }
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Dialect, IniDialectTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

// Covers null section, key, default, output and path. The text is exactly 8 bytes long, matching
// the length passed.
TEST(IniDialect, NullArgumentsAreHarmless) {
  char out[8];
  std::memset(out, kUntouched, sizeof out);
  EXPECT_EQ(ini::ReadProfileText("[S]\n1=a\n", 8, nullptr, nullptr, nullptr, out, sizeof out), 0);
  EXPECT_EQ(out[0], '\0') << "a null section reads as nothing";
  EXPECT_EQ(ini::ReadProfileText("[S]\n1=a\n", 8, "S", "2", nullptr, out, sizeof out), 0);
  EXPECT_EQ(out[0], '\0') << "a null default reads as empty";
  // The key exists and has a value, so the 0 comes from the null output alone.
  EXPECT_EQ(ini::ReadProfileText("[S]\n1=a\n", 8, "S", "1", "", nullptr, 8), 0);
  EXPECT_EQ(ini::ReadProfileString("S", "1", "d", out, sizeof out, nullptr), 1);
  EXPECT_STREQ(out, "d") << "no file name reads as a missing file";
}

// Generated files full of the dialect's corners (headers, quotes, blanks, code page pairs and broken
// pairs, NULs, CR and LF, cuts): the portable reader must answer as the platform's does, for each
// section's key list at several sizes and for every listed key. Natively the platform's reader is the
// portable one (the run then checks file against memory and the bounds); under Wine it is Windows'.
class Generator {
 public:
  // The seed is the whole state: the same sequence of calls yields the same numbers again.
  explicit Generator(uint32_t seed) : state_(seed) {}
  // Returns a number from 0 to n - 1; n must be positive.
  int Below(int n) {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined and part of the generator.
    state_ = state_ * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps, so the lowest eight are
    // dropped before the remainder is taken.
    return static_cast<int>((state_ >> 8) % static_cast<uint32_t>(n));
  }
  const std::string &Pick(const std::vector<std::string> &from) { return from[static_cast<size_t>(Below(static_cast<int>(from.size())))]; }
  // Joins 0 to most pieces, so the word may be empty. Pieces can combine across their borders: a
  // lone \x81 may pair with the first byte of the next one.
  std::string Word(int most) {
    // The NUL needs the counted constructor, since the literal "\0" would convert to an empty
    // string.
    static const std::vector<std::string> pieces = {
        "a",  "B",    "1",    "01",       " ",        "\t",       "\v",   "\f",   "\x1a",     "\"",   "'",    "=",
        ";",  "#",    "[",    "]",        kZhong,     kWen, "\x81", "\x81\x20", "\x81=", "\x81]", "\x81\n",
        "\x81\x7f",   "\x80", "\xff",     std::string(1, '\0'),   kFullWidthUpperA, kFullWidthLowerA, "x",    "Z",    "?",  "\r"};
    std::string word;
    for (int n = Below(most + 1); n > 0; --n) word += Pick(pieces);
    return word;
  }
  // Picks one of four kinds of file with equal chance. Purely random bytes rarely form a usable
  // section, so the other three build lines on purpose.
  std::string File() {
    static const std::vector<std::string> headers = {"[S]", "[ s ]", "[S] junk", "[S]x]", "[S",  "[]",
                                                     "[\x81]", std::string("[") + kZhong + "]", "[T]",  " [S] ", "[SafePolicy]"};
    static const std::vector<std::string> ends = {"\n", "\r\n", "\r", "\n\n", "\n \n"};
    std::string file;
    switch (Below(4)) {
      case 0:  // bytes
        for (int n = Below(3000); n > 0; --n) file += static_cast<char>(Below(256));
        return file;
      case 1:  // many keys, list cuts
        file = "[S]\n";
        // Writes 100 to 599 lines, enough for some lists to outgrow the 2046-byte buffer. About
        // one in eight has no '=' and so is not a key.
        for (int n = 100 + Below(500); n > 0; --n) {
          file += Below(3) ? std::to_string(Below(100000)) : kZhong + std::to_string(n);
          file += (Below(8) ? "=" + Word(2) : "") + "\n";
        }
        return file;
      case 2:  // values around the 254-byte cut
        file = "[S]\n";
        for (int i = 0; i < 30; ++i) {
          std::string value;
          // Aims at 240 to 269 bytes, on both sides of the cut. A two-byte character added last
          // can push the value one byte past its target.
          const int length = 240 + Below(30);
          while (static_cast<int>(value.size()) < length) value += Below(3) ? "a" : (Below(2) ? kZhong : "\x81");
          const std::string quote = Below(2) ? (Below(2) ? "\"" : "'") : "";
          // A chosen quote is left unclosed one time in three, and a trailing blank follows half
          // of the values.
          file += std::to_string(i) + "=" + quote + value + (Below(3) ? quote : "") + (Below(2) ? " " : "") + "\n";
        }
        return file;
      default:  // lines of corners
        for (int n = 1 + Below(40); n > 0; --n) {
          // Of ten kinds, one is a header, one free text and one a long name with a long value;
          // the other seven are short entries that lack their '=' one time in five.
          const int kind = Below(10);
          if (kind == 0) file += Pick(headers);
          else if (kind == 1) file += Word(8);
          else if (kind == 2) file += std::string(static_cast<size_t>(Below(300)), 'a') + "=" + std::string(static_cast<size_t>(Below(300)), 'v');
          else file += Word(4) + (Below(5) ? "=" : "") + Word(6);
          // The last line loses its line end half of the time, so files that stop in the middle of
          // a line are covered as well.
          if (n > 1 || Below(2)) file += Pick(ends);
        }
        return file;
    }
  }

 private:
  uint32_t state_;
};

struct Answer {
  int result;
  std::vector<char> bytes;
};

// Returns the whole buffer, slack included, so comparing two answers also compares which bytes
// were left untouched.
Answer Read(bool platformReader, const std::string &path, const std::string &section, const char *key,
            const char *def, int size) {
  Answer answer{0, std::vector<char>(static_cast<size_t>(size + kSlack), kUntouched)};
  answer.result = platformReader
                      ? platform::ReadProfileString(section.c_str(), key, def, answer.bytes.data(), size, path.c_str())
                      : ini::ReadProfileString(section.c_str(), key, def, answer.bytes.data(), size, path.c_str());
  return answer;
}

TEST(IniDialect, PortableReaderAnswersAsThePlatformOnGeneratedFiles) {
  Generator generate(20120718);
  const std::vector<std::string> sections = {"S", "s", "T", "SafePolicy", "", " S ", kZhong, "?", "S]x"};
  int compared = 0;
  for (int file = 0; file < 120; ++file) {
    const std::string bytes = generate.File();
    const std::string path = WriteCaseFile("generated", bytes);
    for (const std::string &section : sections) {
      // 2046 holds most lists whole, while 1 to 30 bytes force cuts inside names and around the
      // closing NULs.
      for (int size : {2046, 1 + generate.Below(30)}) {
        const Answer list = Read(true, path, section, nullptr, "", size);
        const Answer own = Read(false, path, section, nullptr, "", size);
        ASSERT_EQ(own.result, list.result) << "file " << file << " section '" << section << "' size " << size;
        ASSERT_EQ(own.bytes, list.bytes) << "file " << file << " section '" << section << "' size " << size;
        // Copies the list without the slack and adds a NUL, so strlen below stays inside the
        // vector whatever the reader wrote.
        std::vector<char> names(list.bytes.begin(), list.bytes.begin() + size);
        names.push_back('\0');
        int listed = 0;  // the first names suffice: the rest are read alike
        // An empty name stops the walk just like the closing NUL, so keys listed after it are
        // compared in the list only. The count is tested last and goes up only for names really
        // read.
        for (size_t at = 0; at < static_cast<size_t>(size) && names[at] != '\0' && listed++ < 40;) {
          const char *name = names.data() + at;
          // Both sizes are tried on each name: 255 for ordinary reads, 1 to 20 for cuts.
          for (int valueSize : {255, 1 + generate.Below(20)}) {
            // One time in three the default has quotes and trailing blanks, which must be stripped
            // when the value is missing.
            const char *def = generate.Below(3) ? "" : "\"q\"  ";
            const Answer theirs = Read(true, path, section, name, def, valueSize);
            const Answer ours = Read(false, path, section, name, def, valueSize);
            ASSERT_EQ(ours.result, theirs.result) << "file " << file << " key '" << name << "'";
            ASSERT_EQ(ours.bytes, theirs.bytes) << "file " << file << " key '" << name << "'";
            ++compared;
          }
          // Steps over the name and its NUL to the start of the next one.
          at += std::strlen(name) + 1;
        }
      }
    }
  }
  // Without this, the test would pass even if the lists came back empty and no value was ever
  // compared.
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace nvx
