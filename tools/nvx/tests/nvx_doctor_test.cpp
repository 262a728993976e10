// nvx doctor on a good installation (every check ok, exit 0) and on installations broken in each way it
// checks: each gives its fail line and its exit status.
#include <gtest/gtest.h>

#include <functional>

#include "nvx_host_folder.h"
#include "sim_process.h"

namespace nvxtest {
namespace {

// Code, certificate (the reference plug-in, appId refca) and SMS policies.
const std::string kIni =
    "; the doctor's good installation\n[SafePolicy]\n1=code\n2=\xCA\xFD\xD7\xD6\xD6\xA4\xCA\xE9\n3=SMS\n"
    "[SafeSupplier]\n1=RefCA,refca,1\n[SupplierPolicy]\n1=1,1\n2=1,2\n3=1,3\n";

// The HostFolder constructor has already placed nvx, its three libraries and the configuration, so
// the plug-in is the one piece left to add. Its path follows the appId refca of the supplier row
// in kIni: NVXdll/refca/NVX_refca.so.
void GoodInstallation(const HostFolder &host) { host.Copy(NVX_REFCA_PLUGIN, "NVXdll/refca/NVX_refca.so"); }

// A build of the plug-in double as refca's plug-in, with the script library it needs in its folder.
void InstallDouble(const HostFolder &host, const std::string &variant) {
  // HostFolder::Copy overwrites, so the double takes the place of the reference plug-in that
  // GoodInstallation put under the same name, and a row needs no Remove first.
  host.Copy(NVX_PLUGIN_DOUBLES "/" + variant + ".so", "NVXdll/refca/NVX_refca.so");
  host.Copy(NVX_BIN_DIR "/libnvxPluginScript.so", "NVXdll/refca/libnvxPluginScript.so");
}

// One row of the table. breakIt gets a folder that is already complete, so a row states only its
// difference from the good installation. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct Broken {
  const char *name;
  std::function<void(const HostFolder &)> breakIt;
  // The text is searched for as it stands, so a warning row fits as well: saved_as_utf8 looks for
  // a "warn" line.
  std::string failLine;  // the start of the line that fails, "fail  <check>"
  std::string detail;    // a text of that line or its hint
  // 5 in the rows whose check fails; 0 in saved_as_utf8, because a warning alone does not change
  // the exit status.
  int exit;
  // The plug-in double keeps its script in a library that goes when doctor unloads the double; under
  // LeakSanitizer that library's heap then shows as leaked by nvx, so these rows run without it.
  bool pluginDouble = false;
};

const Broken kBroken[] = {
    {"no_base_folder", [](const HostFolder &h) { h.Remove("NVXdll"); }, "fail  base folder", "NVXdll is missing", 5},
    {"no_configuration", [](const HostFolder &h) { h.Remove("NVXdll/Norvessa.ini"); }, "fail  Norvessa.ini",
     "Norvessa.ini is missing", 5},
    {"byte_order_mark", [](const HostFolder &h) { h.Write("NVXdll/Norvessa.ini", "\xEF\xBB\xBF" + kIni); },
     "fail  Norvessa.ini encoding", "saved as UTF-8 with a byte-order mark", 5},
    {"not_gbk", [](const HostFolder &h) { h.Write("NVXdll/Norvessa.ini", kIni + "; bad \x81\x20 pair\n"); },
     "fail  Norvessa.ini encoding", "line 12 holds a byte sequence that is no GBK", 5},
    {"saved_as_utf8",
     [](const HostFolder &h) {
       h.Write("NVXdll/Norvessa.ini", "[SafePolicy]\n1=code\n2=数字证书\n[SafeSupplier]\n1=RefCA,refca,1\n"
                                      "[SupplierPolicy]\n1=1,1\n2=1,2\n");
     },
     "fail  Norvessa.ini encoding", "iconv -f UTF-8 -t GBK NVXdll/Norvessa.ini > Norvessa.ini.gbk", 5},
    {"cut_gbk_character", [](const HostFolder &h) { h.Write("NVXdll/Norvessa.ini", kIni + "; cut \xCA"); },
     "fail  Norvessa.ini encoding", "no GBK", 5},
    {"no_methods", [](const HostFolder &h) {
       h.Write("NVXdll/Norvessa.ini", "[SafeSupplier]\n1=RefCA,refca,1\n[SupplierPolicy]\n1=1,1\n");
     },
     "fail  [SafePolicy]", "no rows", 5},
    {"no_policies", [](const HostFolder &h) { h.Write("NVXdll/Norvessa.ini", "[SafePolicy]\n1=code\n"); },
     "fail  [SupplierPolicy]", "empty policy list", 5},
    {"unknown_method", [](const HostFolder &h) { h.Write("NVXdll/Norvessa.ini", kIni + "4=1,7\n"); },
     "fail  policy 4", "methods 1 (code), 2 (certificate) and 3 (SMS) only", 5},
    {"unknown_supplier",
     [](const HostFolder &h) { h.Write("NVXdll/Norvessa.ini", kIni + "4=9,2\n"); }, "fail  policy 4",
     "no [SafeSupplier] 9", 5},
    {"supplier_without_app_id",
     [](const HostFolder &h) {
       h.Write("NVXdll/Norvessa.ini", "[SafePolicy]\n2=cert\n[SafeSupplier]\n1=RefCA\n[SupplierPolicy]\n1=1,2\n");
     },
     "fail  policy 1", "the supplier has no appId", 5},
    {"plugin_missing", [](const HostFolder &h) { h.Remove("NVXdll/refca"); }, "fail  policy 2 plug-in",
     "NVXdll/refca/NVX_refca.so is missing", 5},
    {"plugin_not_loadable", [](const HostFolder &h) { h.Write("NVXdll/refca/NVX_refca.so", "not a library"); },
     "fail  policy 2 plug-in", "does not load", 5},
    {"plugin_without_entry_point",
     [](const HostFolder &h) { InstallDouble(h, "without_Envelope"); },
     "fail  policy 2 plug-in", "lacks Envelope", 5, true},
    {"plugin_without_change_password",
     [](const HostFolder &h) { InstallDouble(h, "without_ChangePassword"); },
     "fail  policy 2 plug-in", "lacks ChangePassword", 5, true},
    // The plug-in double reports bitmap 1 (the code method) unless scripted otherwise.
    {"plugin_without_the_method",
     [](const HostFolder &h) { InstallDouble(h, "full"); },
     "fail  policy 2 plug-in methods", "GetSupplierInfo reports 0x1, without method 2", 5, true},
    {"no_transport", [](const HostFolder &h) { h.Remove("libVUVuravE.so"); }, "fail  transport",
     "libVUVuravE.so not found; searched", 5},
    {"transport_without_its_exports",
     [](const HostFolder &h) { h.Copy(std::string(NVX_HOST_DIR) + "/libxSafeEngine.so", "libVUVuravE.so"); },
     "fail  transport", "lacks SendRequest, SendRequestHooked", 5},
    {"no_crypto_library", [](const HostFolder &h) { h.Remove("libxSafeEngine.so"); }, "fail  crypto library",
     "libxSafeEngine.so not found", 5},
    {"engine_not_loadable", [](const HostFolder &h) { h.Write("libqvNorvessa.so", "junk"); }, "fail  engine",
     "does not load", 5},
};

// Holds no state: the test body builds a folder of its own for each row, so the rows can run alone
// or in any order.
class Doctor : public ::testing::TestWithParam<Broken> {};

// A file saved as UTF-8, with a mark or without, is one finding: no follow-on line about its tables.
TEST(DoctorEncoding, AFileSavedAsUtf8IsOneFindingWithItsConversion) {
  const std::string utf8 = "[SafePolicy]\n1=code\n2=数字证书\n[SafeSupplier]\n1=RefCA,refca,1\n[SupplierPolicy]\n1=1,1\n";
  for (const std::string &ini : {utf8, "\xEF\xBB\xBF" + utf8}) {
    HostFolder host(ini);
    const Outcome run = host.Nvx({"doctor"});
    EXPECT_EQ(run.exit, 5) << run.out;
    EXPECT_NE(run.out.find("fail  Norvessa.ini encoding    saved as UTF-8"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("iconv -f UTF-8 -t GBK"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("doctor: 6 checks, 1 failed, 0 warnings"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[SafePolicy]"), std::string::npos) << run.out;
  }
}

// --host-folder: another host's folder as the engine sees it from there.
TEST(DoctorHostFolder, ChecksTheFolderOfAnotherHost) {
  HostFolder nvxHost(kIni);
  GoodInstallation(nvxHost);
  // A host beside it with its libraries but no NVXdll: the clear finding of a silent engine.
  for (const char *file : {"libVUVuravE.so", "libxSafeEngine.so", "libqvNorvessa.so"}) {
    nvxHost.Copy(std::string(NVX_HOST_DIR) + "/" + file, std::string("product/") + file);
  }
  Outcome run = nvxHost.Nvx({"doctor", "--host-folder", "product"});
  EXPECT_EQ(run.exit, 5) << run.out;
  EXPECT_NE(run.out.find("fail  base folder              " + nvxHost.path() + "/product/NVXdll is missing (the "
                         "engine's folder for a host in " + nvxHost.path() + "/product): the engine reads no "
                         "configuration, the policy list is empty and every login fails with \"未知类型的安全登录方式:\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("ok    transport                " + nvxHost.path() + "/product/libVUVuravE.so"),
            std::string::npos)
      << run.out;
  // With its own NVXdll the host's folder is checked, not nvx's.
  nvxHost.Write("product/NVXdll/Norvessa.ini", "[SafePolicy]\n1=code\n[SupplierPolicy]\n1=1,1\n");
  run = nvxHost.Nvx({"doctor", "--host-folder", "product"});
  EXPECT_EQ(run.exit, 0) << run.out;
  EXPECT_NE(run.out.find("ok    Norvessa.ini             " + nvxHost.path() + "/product/NVXdll/Norvessa.ini"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("refca"), std::string::npos) << "nvx's own configuration was read:\n" << run.out;
  run = nvxHost.Nvx({"doctor", "--host-folder", "no-such-folder"});
  EXPECT_EQ(run.exit, 5);
  EXPECT_NE(run.out.find("fail  host folder"), std::string::npos) << run.out;
}

TEST(DoctorGood, EveryCheckIsOkAndTheExitStatusIsZero) {
  e2e::SimProcess sim;
  ASSERT_NE(sim.port(), 0) << sim.Output();
  HostFolder host(kIni);
  GoodInstallation(host);
  const Outcome run = host.Nvx({"doctor", "--server", "127.0.0.1:" + std::to_string(sim.port())});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  // The line break before the word and the two blanks after it tie the search to the status at the
  // start of a line; the summary's "0 failed, 0 warnings" does not match.
  EXPECT_EQ(run.out.find("\nfail  "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\nwarn  "), std::string::npos) << run.out;
  // Method 2 has its name as GBK bytes in kIni and is expected here in UTF-8, so the list covers
  // the conversion too. The last entry pins the number of checks: a check added to doctor changes
  // it.
  for (const char *line : {"ok    base folder", "ok    transport", "ok    crypto library", "ok    engine",
                           "ok    Norvessa.ini encoding", "3 rows: 1 code, 2 数字证书, 3 SMS",
                           "supplier 1, method 2 (数字证书), appId refca", "ok    policy 2 plug-in ", "11 entry points", "ok    policy 2 plug-in methods",
                           "ok    server", "doctor: 15 checks, 0 failed, 0 warnings"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
  }
}

// The installation is complete, so the server line is the only cause of the exit status: 3 for a
// server that cannot be reached, against 5 for a broken installation.
TEST(DoctorGood, AServerThatDoesNotAnswerFailsWithExitThree) {
  HostFolder host(kIni);
  GoodInstallation(host);
  const Outcome run = host.Nvx({"doctor", "--server", "127.0.0.1:1", "--timeout", "1000"});
  EXPECT_EQ(run.exit, 3) << run.out;
  EXPECT_NE(run.out.find("fail  server                   127.0.0.1:1: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("hint: start the server"), std::string::npos) << run.out;
}

TEST_P(Doctor, GivesItsFailLineAndExitStatus) {
  const Broken &c = GetParam();
  HostFolder host(kIni);
  GoodInstallation(host);
  // Breaking comes after GoodInstallation; the other way round, the good plug-in would be copied
  // over the row's change.
  c.breakIt(host);
  std::vector<std::pair<std::string, std::string>> env;
  // HostFolder::Nvx clears the environment, so ASAN_OPTIONS has to be handed over here; setting it
  // for the test process would not reach nvx.
  if (c.pluginDouble) env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
  const Outcome run = host.Nvx({"doctor"}, env);
  EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
  const size_t at = run.out.find(c.failLine);
  // This must stop the test: with at equal to npos, the substr below would throw.
  ASSERT_NE(at, std::string::npos) << c.failLine << " in\n" << run.out;
  // The inner find gives the end of the status line, the step of one enters the hint line, and the
  // outer find gives that line's end. If the hint ends the output without a line break, end is
  // npos and substr takes the rest.
  const size_t end = run.out.find("\n", run.out.find("\n", at) + 1);  // the fail line and its hint
  const std::string line = run.out.substr(at, end - at);
  EXPECT_NE(line.find(c.detail), std::string::npos) << c.detail << " in\n" << line;
  EXPECT_NE(line.find("hint: "), std::string::npos) << line;
  EXPECT_NE(run.out.find("doctor: "), std::string::npos);
}

// The generator puts the row's name into the test name, such as
// Table/Doctor.GivesItsFailLineAndExitStatus/no_transport, so one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, Doctor, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<Broken> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nvxtest
