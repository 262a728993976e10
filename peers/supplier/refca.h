// What the reference supplier plug-in NVX_refca gives beyond the bare entry points: its GetSupplierInfo
// record and the values of CheckServiceCertValid.
#ifndef NVX_PEERS_SUPPLIER_REFCA_H
#define NVX_PEERS_SUPPLIER_REFCA_H

#include <cstdint>

namespace nvx::refca {

constexpr char kAppId[] = "refca";

// GetSupplierInfo's record (244 bytes): int32 version at 0, int32 reportedBitmap at 4, the appId at 8
// (32 bytes), the display name at 40 (128 bytes, GBK); the rest is zero.
constexpr int kInfoVersionOffset = 0;
constexpr int kInfoAppIdOffset = 8;
constexpr int kInfoAppIdSize = 32;
constexpr int kInfoNameOffset = 40;
constexpr int kInfoNameSize = 128;
constexpr int32_t kInfoVersion = 1;
constexpr int32_t kCertificateMethodBit = 1 << (2 - 1);  // login method 2, the certificate

// CheckServiceCertValid: greater than 0 only for a valid server certificate.
constexpr int kCheckValid = 1;
constexpr int kCheckAbsent = 0;        // no server certificate in the folder
constexpr int kCheckMismatch = -1;     // not the certificate the server named
constexpr int kCheckNotIssued = -2;    // does not parse, not issued by the CA, or a CA certificate
constexpr int kCheckOutOfDate = -3;    // expired or not yet valid
constexpr int kCheckNoSession = -4;    // InitializeSession has not succeeded

}  // namespace nvx::refca

#endif  // NVX_PEERS_SUPPLIER_REFCA_H
