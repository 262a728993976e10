/*
 * Opens the three libraries from one folder and fills the engine and transport tables with the
 * addresses of their exports. It stops at the first library or export that cannot be found and
 * leaves the reason in *error, so the tables may be used only after it has returned true.
 */
#include "host_library.h"

#include "host_platform.h"

namespace host {

namespace {

// F is deduced from the table member, so the address gets the signature declared in the header.
// Nothing checks that the library's function really has that signature.
template <typename F>
bool Resolve(void *library, const char *name, F *out, std::string *error) {
  void *address = FindSymbol(library, name);
  if (address == nullptr) {
    *error = std::string("missing export ") + name;
    return false;
  }
  *out = reinterpret_cast<F>(address);
  return true;
}

}  // namespace

bool LoadHostLibraries(const std::string &folder, Engine *engine, Transport *transport, std::string *error) {
  const std::string prefix = folder + kSeparator;
  void *transportLibrary = OpenLibrary(prefix + kTransportFile, error);
  if (transportLibrary == nullptr) return false;
  // The handle is only tested: no calls are resolved from the crypto library, it just has to be
  // loaded before the engine.
  if (OpenLibrary(prefix + kCryptoFile, error) == nullptr) return false;
  void *engineLibrary = OpenLibrary(prefix + kEngineFile, error);
  if (engineLibrary == nullptr) return false;

  // The && chain ends at the first missing export, so *error names that one; members resolved
  // before it stay set.
  return Resolve(engineLibrary, "NVX_InitInstance", &engine->InitInstance, error) &&
         Resolve(engineLibrary, "NVX_ExitInstance", &engine->ExitInstance, error) &&
         Resolve(engineLibrary, "NVX_PreLogin", &engine->PreLogin, error) &&
         Resolve(engineLibrary, "NVX_Login", &engine->Login, error) &&
         Resolve(engineLibrary, "NVX_ReLogin", &engine->ReLogin, error) &&
         Resolve(engineLibrary, "NVX_ChangeSEpassword", &engine->ChangeSEpassword, error) &&
         Resolve(engineLibrary, "NVX_GetNVXpolicyList", &engine->GetNVXpolicyList, error) &&
         Resolve(engineLibrary, "NVX_GetDllVersion", &engine->GetDllVersion, error) &&
         Resolve(transportLibrary, "VUV_OpenEndpoint", &transport->OpenEndpoint, error) &&
         Resolve(transportLibrary, "VUV_CloseEndpoint", &transport->CloseEndpoint, error) &&
         Resolve(transportLibrary, "VUV_OpenConnection", &transport->OpenConnection, error) &&
         Resolve(transportLibrary, "VUV_IsOpen", &transport->IsOpen, error) &&
         Resolve(transportLibrary, "CloseConnection", &transport->Close, error) &&
         Resolve(transportLibrary, "SendRequest", &transport->Send, error) &&
         Resolve(transportLibrary, "GetErrorText", &transport->ErrorText, error);
}

}  // namespace host
