/*
 * Runs a series of checks on a host's installation and collects each result as a finding with a
 * status, a detail and a hint. The checks go from the folders to the libraries, the configuration
 * file, its tables, the policies with their plug-ins and, when asked for, the server. A failed
 * check normally doesn't stop the later ones; only those that would have nothing to work on are
 * left out. At the end the findings are printed as text or JSON, and the kinds of failure among
 * them decide the exit code.
 */
#include "doctor.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "call_output.h"
#include "host_library.h"
#include "host_platform.h"
#include "installation.h"
#include "login_engine.h"
#include "platform.h"
#include "plugin_probe.h"
#include "supplier_manager.h"
#include "terminal_text.h"

namespace host {

namespace {

// What the engine answers every login when it has no configuration (its message for a method it does
// not know), in UTF-8.
constexpr char kUnknownMethodMessage[] = "未知类型的安全登录方式:";

// True when text is well-formed UTF-8 (GBK text with Chinese names practically never is).
bool IsUtf8(const std::string &text) {
  // At the top of each pass i stands on the first byte of a character. Empty or pure ASCII text
  // passes too, so the caller must check separately that there are bytes beyond ASCII before
  // taking the result as a sign of UTF-8.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Stays -1 for bytes that cannot begin a character: the continuation bytes 0x80 to 0xBF, 0xC0,
    // 0xC1, and 0xF5 upwards.
    int extra = -1;  // continuation bytes after c
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    }
    // The length test comes before the loop that reads ahead. For the two bytes E4 B8 alone, i is
    // 0 and extra is 2, and 0 + 2 >= 2 shows that the character is cut off.
    if (extra < 0 || (extra > 0 && i + static_cast<size_t>(extra) >= text.size())) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char t = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if (t < 0x80 || t > 0xBF) return false;
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// One finding. Report() compares status and name as plain strings, so their spelling matters:
// "fail" and "warn" are counted, and the name "server" influences the exit code.
struct Check {
  std::string status;  // ok, warn, fail
  std::string name;
  std::string detail;
  std::string hint;
};

// Made for a single Run(): findings pile up in checks_ in the order they are added, and a second
// run would append to those of the first.
class Doctor {
 public:
  explicit Doctor(const cli::Options &o) : o_(o) {
    if (o.hostFolder.empty()) {
      char executable[nvx::platform::kExecutablePathSize] = {};
      nvx::platform::ExecutablePath(executable);
      executable_ = executable;
      folder_ = ExecutableFolder();
    } else {
      // Another host's folder: the engine there computes its base folder from that host's executable.
      std::error_code ec;
      // The path is made absolute and normalised so that the findings show a full path whatever
      // was typed. A folder given as "/opt/app/" keeps its final separator through this, which the
      // loop below removes; the size test there keeps the root "/" from becoming empty.
      folder_ = std::filesystem::absolute(o.hostFolder, ec).lexically_normal().string();
      while (folder_.size() > 1 && folder_.back() == kSeparator) folder_.pop_back();
      // The name of the host's program is not known, so a placeholder stands in for it. The path
      // serves to derive the base folder and to be shown, and is not opened here.
      executable_ = folder_ + kSeparator + "<host>" + kProgramSuffix;
    }
  }

  // Returns the exit code for the process. The order matters: the host's folder is settled first
  // because every later path is built on it, and the tables are read only once the file's encoding
  // has been examined.
  int Run() {
    // Without the folder everything below would fail for the same reason, so this is the one
    // failure that ends the run early.
    if (!o_.hostFolder.empty() && !FolderExists(folder_)) {
      Add("fail", "host folder", folder_ + " is not a folder",
          "give --host-folder the folder of the host's executable");
      return Report();
    }
    const std::string base = EngineBaseFolderFor(executable_);
    const std::string whose = o_.hostFolder.empty() ? "for " + executable_ : "for a host in " + folder_;
    if (FolderExists(base)) {
      Add("ok", "base folder", base + " (" + whose + ")");
    } else {
      // The run goes on after this: the libraries lie beside the executable, not in the base
      // folder, and can still be checked.
      Add("fail", "base folder",
          base + " is missing (the engine's folder " + whose + "): the engine reads no configuration, the policy"
                 " list is empty and every login fails with \"" + std::string(kUnknownMethodMessage) + "\"",
          "create the folder NVXdll beside the executable, with Norvessa.ini and the plug-in folders in it");
    }
    CheckLibraries();
    // False means that the file is missing, unreadable or UTF-8, and the tables are then skipped.
    // A file with a stray bad byte sequence still gives true.
    const bool configured = CheckConfigurationFile(base);
    if (configured) CheckTables(base);
    if (o_.checkServer) CheckServer();
    return Report();
  }

 private:
  void Add(const std::string &status, const std::string &name, const std::string &detail,
           const std::string &hint = "") {
    checks_.push_back({status, name, detail, hint});
  }

  // The transport, the crypto library and the engine beside the executable, each with its exports.
  void CheckLibraries() {
    const std::string &folder = folder_;
    struct Export {
      const char *name;
      int ordinal;  // 0: by name
    };
    // A library with the exports it must have. The text in what becomes the finding's name and is
    // also compared below with "engine" and "transport", so changing it in the table changes those
    // branches.
    struct Library {
      const char *file;
      const char *what;
      std::vector<Export> exports;
    };
    // Where the platform has no ordinals, every ordinal in the table becomes 0 and the transport's
    // functions are looked up by name like the others.
    const bool ordinals = kHasOrdinals;
    const std::vector<Library> libraries = {
        {kTransportFile, "transport",
         {{"SendRequest", ordinals ? 6 : 0}, {"SendRequestHooked", ordinals ? 25 : 0},
          {"SendFunction", ordinals ? 11 : 0}, {"SendFunctionHooked", ordinals ? 24 : 0},
          {"GetErrorText", ordinals ? 17 : 0}, {"CloseConnection", ordinals ? 8 : 0}}},
        {kCryptoFile, "crypto library",
         {{"xGenRandom8Bytes", 0}, {"xGenRandom", 0}, {"xPEMEncode", 0}, {"xPEMDecode", 0}, {"xDecryptData", 0}}},
        {kEngineFile, "engine",
         {{"NVX_InitInstance", 0}, {"NVX_ExitInstance", 0}, {"NVX_PreLogin", 0}, {"NVX_Login", 0},
          {"NVX_ReLogin", 0}, {"NVX_ChangeSEpassword", 0}, {"NVX_GetNVXpolicyList", 0}, {"NVX_GetDllVersion", 0}}},
    };
    for (const Library &l : libraries) {
      const std::string path = folder + kSeparator + l.file;
      const std::string name = l.what;
      // Existence is tested apart from loading, so that an absent file and one the loader rejects
      // get different hints. Either way the loop goes on to the next library.
      if (!FileExists(path)) {
        Add("fail", name, std::string(l.file) + " not found; searched " + folder + " (the host's folder)",
            std::string("put ") + l.file + " beside the executable");
        continue;
      }
      std::string why;
      void *library = OpenLibrary(path, &why);
      if (library == nullptr) {
        Add("fail", name, path + " does not load: " + why,
            "check that it is built for this platform and that its own dependencies are installed");
        continue;
      }
      // By ordinal (Win32 transport): the ordinal must be there and, where the name is exported too, be
      // that name's function, or the engine calls the wrong one.
      std::string missing;
      // Kept apart from missing because the cure differs: here the ordinal exists but leads to
      // another function than the name does. Both lists gather all the offenders before anything
      // is reported.
      std::string misnumbered;
      for (const Export &e : l.exports) {
        if (e.ordinal == 0) {
          if (FindSymbol(library, e.name) == nullptr) missing += std::string(missing.empty() ? "" : ", ") + e.name;
          continue;
        }
        // Both lookups are needed. If ordinal 6 gives nothing, "SendRequest (@6)" is missing; if
        // it gives another address than the name, it is misnumbered; if the name is not exported,
        // the ordinal is accepted as it is.
        void *byOrdinal = FindOrdinal(library, e.ordinal);
        void *byName = FindSymbol(library, e.name);
        const std::string label = std::string(e.name) + " (@" + std::to_string(e.ordinal) + ")";
        if (byOrdinal == nullptr) {
          missing += (missing.empty() ? "" : ", ") + label;
        } else if (byName != nullptr && byName != byOrdinal) {
          misnumbered += (misnumbered.empty() ? "" : ", ") + label;
        }
      }
      std::string extra;
      // The version is asked for only when no export is missing, since the pointer called below
      // would otherwise be null.
      if (name == "engine" && missing.empty()) {
        using VersionFn = char *(NVX_CALL *)(char *, int);
        auto version = reinterpret_cast<VersionFn>(FindSymbol(library, "NVX_GetDllVersion"));
        char text[64] = {};
        version(text, sizeof text);
        // The length is bounded by the buffer, so the text is read correctly even if the call
        // fills all 64 bytes without a terminator.
        extra = ", version " + std::string(text, strnlen(text, sizeof text));
      }
      // Each library that loads gets one finding, and missing exports take precedence over
      // misnumbered ones.
      if (!missing.empty()) {
        Add("fail", name, path + " lacks " + missing, "install the " + name + " that this engine is built for");
      } else if (!misnumbered.empty()) {
        Add("fail", name, path + ": the ordinals of " + misnumbered + " name other functions",
            "build the transport with the ordinals of the engine's import (VUVuravE.def)");
      } else {
        Add("ok", name, path + ", " + std::to_string(l.exports.size()) +
                            (ordinals && name == "transport" ? " ordinals" : " exports") + extra);
      }
    }
  }

  // Norvessa.ini: present, readable, GBK without a byte-order mark.
  bool CheckConfigurationFile(const std::string &base) {
    const std::string ini = ConfigurationFile(base);
    if (!FileExists(ini)) {
      Add("fail", "Norvessa.ini", ini + " is missing", "put the configuration file Norvessa.ini into " + base);
      return false;
    }
    // Binary mode keeps the bytes as they are on disk; text mode on Windows would translate line
    // ends and distort the byte count and the encoding check.
    std::ifstream in(ini, std::ios::binary);
    std::ostringstream bytes;
    if (!in || !(bytes << in.rdbuf())) {
      Add("fail", "Norvessa.ini", ini + " cannot be read", "give the host's user the right to read it");
      return false;
    }
    const std::string text = bytes.str();
    Add("ok", "Norvessa.ini", ini + " (" + std::to_string(text.size()) + " bytes)");
    // A file saved as UTF-8 (with or without a byte-order mark) is one finding with its conversion; its
    // tables are not read further, since every name in them would only show the same garbling.
    const bool mark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    // Both encoding tests work on the text after the mark, whose three bytes would otherwise count
    // as non-ASCII content.
    const std::string body = mark ? text.substr(3) : text;
    int badLine = 0;  // the first line that holds no GBK, 0 for none
    int line = 1;
    bool nonAscii = false;
    // Walks the text as GBK, one or two bytes at a time, and stops at the first bad pair. C4 E3
    // passes, being a lead byte within 81 to FE and a trail byte within 40 to FE other than 7F.
    for (size_t i = 0; i < body.size() && badLine == 0; ++i) {
      const unsigned char c = static_cast<unsigned char>(body[i]);
      if (c == '\n') ++line;
      if (c < 0x80) continue;
      nonAscii = true;
      if (c == 0x80) continue;  // code page 936's one single-byte character beyond ASCII: the euro sign
      // A lead byte at the very end gets 0 as its trail, which is below 0x40 and so marks the line
      // as bad.
      const unsigned char t = i + 1 < body.size() ? static_cast<unsigned char>(body[i + 1]) : 0;
      if (c < 0x81 || c > 0xFE || t < 0x40 || t > 0xFE || t == 0x7F) badLine = line;
      // Steps over the trail byte. It can lie in the ASCII range or look like a lead byte, and
      // reading it as a character of its own would put the walk out of step.
      ++i;
    }
    // Tested before badLine because UTF-8 text often breaks the GBK walk as well. E4 B8 AD before
    // a line feed is read as the pair E4 B8 and then AD 0A, a bad pair, yet the useful finding is
    // the encoding of the whole file.
    if (mark || (nonAscii && IsUtf8(body))) {
      const std::string file = "NVXdll" + std::string(1, kSeparator) + "Norvessa.ini";
      // With a mark the Win32 engine's GetPrivateProfileStringA decodes the file as UTF-8, while the Linux
      // engine skips the mark and shows the names garbled: one file for both is GBK without a mark.
      Add("fail", "Norvessa.ini encoding",
          mark ? std::string("saved as UTF-8 with a byte-order mark: read as UTF-8 on Windows, its names show garbled"
                             " on Linux; the file is GBK (code page 936) without a mark (tables not checked)")
               : std::string("saved as UTF-8: the engine reads GBK (code page 936), so its names show garbled"
                             " (tables not checked)"),
          mark ? "convert it: sed '1s/^\\xEF\\xBB\\xBF//' " + file + " | iconv -f UTF-8 -t GBK > Norvessa.ini.gbk,"
                     " then put Norvessa.ini.gbk in its place"
               : "convert it: iconv -f UTF-8 -t GBK " + file + " > Norvessa.ini.gbk, then put Norvessa.ini.gbk in"
                 " its place");
      return false;
    }
    if (badLine != 0) {
      Add("fail", "Norvessa.ini encoding", "line " + std::to_string(badLine) + " holds a byte sequence that is no GBK",
          "save it as GBK (code page 936); the names shown to users are GBK text");
      // One bad sequence does not make the other rows unreadable, so the tables are still checked,
      // unlike after the UTF-8 finding.
      return true;
    }
    Add("ok", "Norvessa.ini encoding", nonAscii ? "GBK, no byte-order mark" : "ASCII (valid GBK), no byte-order mark");
    return true;
  }

  // The three tables as the engine builds them, and each policy with its supplier, method and plug-in.
  void CheckTables(const std::string &base) {
    // The findings rest on the engine's own SupplierManager instead of a second parser, so the
    // rows judged here are the rows it builds.
    nvx::SupplierManager manager;
    manager.LoadConfiguration(base.c_str());
    const auto &methods = manager.safePolicies();
    const auto &suppliers = manager.safeSuppliers();
    const auto &policies = manager.supplierPolicies();
    auto rows = [](size_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); };

    std::string detail;
    // The first row is introduced by ": " and later ones by ", ", so two methods read as "2 rows:
    // 1 A, 2 B". Names are converted from GBK for display.
    for (const auto &m : methods) detail += (detail.empty() ? ": " : ", ") + std::to_string(m.id) + " " + GbkToUtf8(m.name);
    if (methods.empty()) {
      Add("fail", "[SafePolicy]", "no rows", "list the login methods: 1=code, 2=certificate, 3=SMS (display names)");
    } else {
      Add("ok", "[SafePolicy]", rows(methods.size()) + detail);
    }
    detail.clear();
    for (const auto &s : suppliers) {
      detail += (detail.empty() ? ": " : ", ") + std::to_string(s.id) + " " + GbkToUtf8(s.name) + " (appId " + s.appId +
                ", option " + std::to_string(s.option) + ")";
    }
    if (suppliers.empty()) {
      // Only a warning, because methods 1 and 3 need no supplier. A certificate policy without its
      // supplier fails later in CheckPolicy.
      Add("warn", "[SafeSupplier]", "no rows", "certificate policies need a supplier line id=name,appId,option");
    } else {
      Add("ok", "[SafeSupplier]", rows(suppliers.size()) + detail);
    }
    if (policies.empty()) {
      Add("fail", "[SupplierPolicy]", "no rows: the host gets an empty policy list",
          "add the policies the host offers: id=supplierId,method, numbered 1, 2, 3, ...");
      return;
    }
    Add("ok", "[SupplierPolicy]", rows(policies.size()));
    // Counts the rows per id. It serves twice: to check each id only once, and afterwards to find
    // gaps in the numbering.
    std::map<int, int> seen;
    for (size_t k = 0; k < policies.size(); ++k) {
      const auto &p = policies[k];
      if (seen[p.id]++ > 0) {
        Add("warn", "policy " + std::to_string(p.id), "appears again; the engine uses only the first",
            "give each [SupplierPolicy] line its own id");
        continue;
      }
      CheckPolicy(manager, base, p.id);
    }
    // Looks for gaps from 1 up to the number of rows, but not beyond 16. With ids 1, 2 and 4 there
    // are three rows, so 1 to 3 are tried and 3 is reported.
    for (int id = 1; id <= static_cast<int>(policies.size()) && id <= 16; ++id) {
      if (seen.count(id) == 0) {
        Add("warn", "policy numbering", "no policy " + std::to_string(id) + ": the list shows an empty item there",
            "number the [SupplierPolicy] keys 1, 2, 3, ... without gaps");
      }
    }
  }

  // Judges one policy by its id, from the method to the supplier and then the plug-in. Each step
  // relies on the one before, so a failure returns at once; only a missing display name is a
  // warning that lets the check go on.
  void CheckPolicy(const nvx::SupplierManager &manager, const std::string &base, int id) {
    const std::string name = "policy " + std::to_string(id);
    const int method = manager.GetLoginMethod(id);
    const int supplier = manager.GetSupplierId(id);
    // Zeroed so that it reads as an empty string if the lookup writes nothing; the summary below
    // shows it before hasSupplier is looked at.
    char appId[nvx::kAppIdSize] = {};
    const bool hasSupplier = manager.GetSupplierAppId(id, appId, sizeof appId) == 0;
    const nvx::SafePolicyEntry *methodRow = nullptr;
    for (const auto &m : manager.safePolicies()) {
      if (m.id == method) {
        methodRow = &m;
        break;
      }
    }
    const std::string what = "supplier " + std::to_string(supplier) + ", method " + std::to_string(method) +
                             (methodRow != nullptr ? " (" + GbkToUtf8(methodRow->name) + ")" : "") + ", appId " +
                             (appId[0] != '\0' ? appId : "(none)");
    // Tested before the name row, since a [SafePolicy] row can give a name to a method number
    // outside 1 to 3.
    if (method < 1 || method > 3) {
      Add("fail", name, what + ": the engine knows methods 1 (code), 2 (certificate) and 3 (SMS) only",
          "set item 1 of [SupplierPolicy] " + std::to_string(id) + " to 1, 2 or 3");
      return;
    }
    if (methodRow == nullptr) {
      Add("warn", name, what + ": method " + std::to_string(method) + " has no [SafePolicy] name",
          "add " + std::to_string(method) + "=NAME to [SafePolicy]");
    }
    // Code and SMS policies end here: a supplier and a plug-in are demanded only for certificates,
    // so a supplier number without a row is no fault for them.
    if (method != 2) {
      Add("ok", name, what);
      return;
    }
    if (!hasSupplier || supplier < 1) {
      Add("fail", name, what + ": no [SafeSupplier] " + std::to_string(supplier),
          "add the supplier line " + std::to_string(supplier) + "=name,appId,option to [SafeSupplier]");
      return;
    }
    if (appId[0] == '\0') {
      Add("fail", name, what + ": the supplier has no appId", "give [SafeSupplier] " + std::to_string(supplier) +
                                                                  " its appId (item 1), the plug-in's folder name");
      return;
    }
    // The configuration of the policy is complete at this point. The plug-in is reported under
    // separate names, so a policy can be ok while its plug-in fails.
    Add("ok", name, what);
    const std::string file = PluginFile(base, appId);
    const std::string check = name + " plug-in";
    if (!FileExists(file)) {
      Add("fail", check, file + " is missing", "install the supplier's plug-in there (folder " +
                                                   PluginFolder(base, appId) + ")");
      return;
    }
    // The conformance checker looks deeper (decorated names, the libraries of the plug-in's folder, the
    // calls themselves): doctor names it where it is installed beside nvx.
    const std::string checker = ExecutableFolder() + kSeparator + "nvx-plugin-check" + kProgramSuffix;
    const std::string deeper = FileExists(checker) ? "; nvx-plugin-check " + file + " tells why" : "";
    const probe::PluginProbe p = probe::ProbePlugin(file);
    if (!p.loaded) {
      Add("fail", check, file + " does not load: " + p.loadError,
          "check that it is built for this platform and that its dependencies are in its folder" + deeper);
      return;
    }
    // All absent entry points are listed in one finding. The return keeps the reported methods
    // from being judged for a plug-in that is incomplete.
    if (!p.missing.empty()) {
      std::string list;
      for (const std::string &m : p.missing) list += (list.empty() ? "" : ", ") + m;
      Add("fail", check, file + " lacks " + list,
          "a plug-in exports all eleven entry points under their plain names" + deeper);
      return;
    }
    Add("ok", check, file + ", 11 entry points");
    // Sixteen bytes are ample: "0x", at most eight hexadecimal digits of a 32-bit value and the
    // terminator make eleven.
    char bitmap[16];
    std::snprintf(bitmap, sizeof bitmap, "0x%X", static_cast<unsigned>(p.reportedBitmap));
    // Only method 2 gets this far, so the hint below names bit 1, that is method - 1.
    if (!probe::BitmapCovers(p.reportedBitmap, method)) {
      Add("fail", check + " methods", std::string("GetSupplierInfo reports ") + bitmap + ", without method " +
                                          std::to_string(method),
          "the plug-in does not say it serves certificate logins (bit " + std::to_string(method - 1) + ")");
    } else {
      Add("ok", check + " methods", std::string("GetSupplierInfo reports ") + bitmap);
    }
  }

  // The server answers a request that carries no credential (a 5001 without a phase).
  void CheckServer() {
    Engine engine;
    Transport transport;
    std::string why;
    const std::string target = o_.address + ":" + std::to_string(o_.port);
    if (!LoadHostLibraries(folder_, &engine, &transport, &why)) {
      Add("fail", "server", target + ": the transport does not load (" + why + ")", "see the transport's line");
      return;
    }
    constexpr int kAnswerSize = 1024;
    // The endpoint is told the same size that the answer buffer is given below. Send() is passed
    // no buffer length, so the two must stay equal.
    const intptr_t endpoint = transport.OpenEndpoint(o_.address.c_str(), o_.port, o_.timeoutMs, kAnswerSize);
    if (endpoint == 0) {
      Add("fail", "server", target + ": the transport refused the address", "give --server ADDRESS:PORT");
      return;
    }
    const intptr_t cid = transport.OpenConnection(endpoint);
    std::vector<char> answer(kAnswerSize, '\0');
    const int code = transport.Send(cid, endpoint, 0, 0, 0, "NVX|doctor|nvx|5001|0|||", answer.data(), 0, 0);
    // Only the return code counts; what the server wrote in its answer is not examined.
    if (code == 0) {
      Add("ok", "server", target + " answers");
    } else {
      // Cleared before reuse, so that nothing left from the answer can follow or replace the error
      // text, which is then read up to its first zero byte.
      std::fill(answer.begin(), answer.end(), '\0');
      transport.ErrorText(code, answer.data(), kAnswerSize);
      Add("fail", "server", target + ": " + GbkToUtf8(answer.data()), "start the server, or check the address and port");
    }
    // The connection is closed before the endpoint it was opened on, and only if it is still open
    // after the exchange. This part runs after success and failure alike.
    if (transport.IsOpen(cid)) transport.Close(cid);
    transport.CloseEndpoint(endpoint);
  }

  // Prints the findings in the order they were added and works out the exit code in the same pass.
  // In JSON mode nothing is printed until the whole list is ready, so the output is a single
  // document.
  int Report() {
    int failures = 0;
    int warnings = 0;
    // Starts true and is cleared by the first failure of another name. It means something only
    // when failures is above 0, which is why the exit code tests that first.
    bool onlyServer = true;
    nlohmann::json list = nlohmann::json::array();
    for (const Check &c : checks_) {
      if (c.status == "fail") {
        ++failures;
        if (c.name != "server") onlyServer = false;
      }
      if (c.status == "warn") ++warnings;
      if (o_.json) {
        nlohmann::json item = {{"status", c.status}, {"check", c.name}, {"detail", c.detail}};
        if (!c.hint.empty()) item["hint"] = c.hint;
        list.push_back(item);
      } else {
        // Details hold what the installation, the plug-in or the server said: shown escaped.
        std::printf("%-4s  %-24s %s\n", c.status.c_str(), c.name.c_str(), tool::EscapeForTerminal(c.detail).c_str());
        // The text output drops a hint attached to an ok finding, while the JSON output keeps any
        // hint that is not empty.
        if (!c.hint.empty() && c.status != "ok") {
          std::printf("      hint: %s\n", tool::EscapeForTerminal(c.hint).c_str());
        }
      }
    }
    // Warnings leave the exit code at 0. A failed server check alone gives 3; together with a
    // failed policy, or with any other failure, the result is 5, as the installation has to be put
    // right first.
    const int exitCode = failures == 0 ? cli::kExitOk : onlyServer ? cli::kExitComm : cli::kExitInstallation;
    if (o_.json) {
      PrintJson({{"command", "doctor"}, {"checks", list}, {"failures", failures}, {"warnings", warnings},
                 {"exitCode", exitCode}});
    } else {
      std::printf("doctor: %d checks, %d failed, %d warnings\n", static_cast<int>(checks_.size()), failures, warnings);
    }
    return exitCode;
  }

  // A reference, not a copy: the options must outlive the Doctor, as they do in RunDoctor(), where
  // it is a local variable.
  const cli::Options &o_;
  std::string folder_;      // the host's folder: nvx's own, or --host-folder
  std::string executable_;  // the host's executable there, from which the engine computes its base folder
  std::vector<Check> checks_;
};

}  // namespace

// The result is meant as the process's exit status: kExitOk, kExitComm or kExitInstallation.
int RunDoctor(const cli::Options &o) {
  Doctor doctor(o);
  return doctor.Run();
}

}  // namespace host
