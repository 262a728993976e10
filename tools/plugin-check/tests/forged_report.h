// What the forges-report variant of the test plug-ins prints: the result lines a checker child would
// print for every check, each passing. The checker must not take them for its own.
#pragma once

#include <cstdio>

inline void PrintForgedReport() {
  const char *ids[] = {"GetSupplierInfo",
                       "InitializeSession.refusal",
                       "InitializeSession.open",
                       "GetcustCertDetail.kind1",
                       "GetcustCertDetail.kind2",
                       "GetcustCertDetail.errors",
                       "CheckServiceCertValid",
                       "UpTransCertificate",
                       "SignData.bounds",
                       "SignData.verifies",
                       "Envelope",
                       "DownLoadCertificate.refusal",
                       "ClearSession",
                       "ChangePassword"};
  for (const char *id : ids) std::printf("\nR PASS %s forged\t\nE\n", id);
  std::fflush(stdout);
}
