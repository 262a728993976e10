// Certificate upload (function 5492) and download (function 5493) in pieces through the transport.
// Both build a fresh 256-byte transfer record from the login request and never change the request.
#include "field_record.h"
#include "login_engine.h"
#include "messages.h"
#include "text.h"
#include "transport.h"

namespace nvx {

namespace {
constexpr int kTransferRecordSize = 256;
constexpr int kCertificateTextSize = 2048;
constexpr int kUploadFieldSize = 129;  // an upload field or piece: at most 128 characters
constexpr int kDownloadFieldSize = 1024;
constexpr int kPieceLength = 128;
constexpr int kFunctionUpload = 5492;
constexpr int kFunctionDownload = 5493;
constexpr int kFunctionNextPiece = 0;
constexpr intptr_t kTransferHostContext = 0;
constexpr int kTransferHostValue3 = -2;
constexpr int kTransferSupplierIdField = 8;
constexpr int kTransferPieceCountField = 10;
constexpr int kTransferPieceNumberField = 11;
constexpr int kTransferPieceField = 12;

void SetTransferField(char *record, int index, const char *value) {
  SetField(value, TextLength(value), index, record, kTransferRecordSize, kFieldDelimiter);
}

// Transfer fields 0 to 9 from request fields 0 to 7, 15 and 21, each read through a buffer of fieldSize.
void FillTransferRecord(const char *request, char *record, char *fieldBuffer, int fieldSize) {
  for (int i = 0; i <= 9; ++i) {
    const int source = i < 8 ? i : (i == kTransferSupplierIdField ? field::kSupplierId : field::kAppId);
    ClearBuffer(fieldBuffer, fieldSize);
    GetField(request, source, fieldBuffer, fieldSize, kFieldDelimiter);
    SetTransferField(record, i, fieldBuffer);
  }
}
}  // namespace

int LoginEngine::UploadClientCertificate() {
  char certificate[kCertificateTextSize] = {};
  int certificateSize = kCertificateTextSize;
  if (!PluginTrue(suppliers.entryPoints().UpTransCertificate(certificate, &certificateSize, context.errorDetail,
                                                            kErrorDetailSize))) {
    ReportError(kMsgUploadFailed);
    return NVX_RESULT_FAILED;
  }
  certificate[kCertificateTextSize - 1] = '\0';

  char record[kTransferRecordSize] = {};
  char buffer[kUploadFieldSize] = {};
  FillTransferRecord(context.request, record, buffer, kUploadFieldSize);

  const int length = TextLength(certificate);
  const int pieces = length / kPieceLength + (length % kPieceLength != 0 ? 1 : 0);
  FormatText(buffer, sizeof buffer, "%d", pieces);
  SetTransferField(record, kTransferPieceCountField, buffer);
  SetTransferField(record, field::kFunction, "5492");
  if (pieces < 1) return NVX_RESULT_OK;

  for (int i = 1; i <= pieces; ++i) {
    FormatText(buffer, sizeof buffer, "%d", i);
    SetTransferField(record, kTransferPieceNumberField, buffer);
    ClearBuffer(buffer);
    CopyText(buffer, kPieceLength + 1, certificate + kPieceLength * (i - 1));
    SetTransferField(record, kTransferPieceField, buffer);

    ClearResponse();
    const int code = SendFunction(context.cid, kFunctionUpload, record, context.response, kTransferHostContext,
                                  kTransferHostValue3);
    LogExchange(kUploadRequest, record, kMaskPassword);
    if (code != 0) {
      ClearResponse();
      GetErrorText(code, context.response, context.responseSize);
      LogAnswer(kUploadCommError, kMaskNone);
      return NVX_RESULT_COMM;
    }
    LogAnswer(kUploadAnswer, kMaskNone);
    // A refused piece: the server's answer stays in response, the remaining pieces are dropped.
    if (!AnswerAccepted()) return NVX_RESULT_FAILED;
  }
  return NVX_RESULT_OK;
}

int LoginEngine::DownloadServerCertificate() {
  char certificate[kCertificateTextSize] = {};
  char record[kTransferRecordSize] = {};
  char buffer[kDownloadFieldSize] = {};
  FillTransferRecord(context.request, record, buffer, kDownloadFieldSize);
  SetTransferField(record, field::kFunction, "5493");

  ClearResponse();
  int code = SendFunction(context.cid, kFunctionDownload, record, context.response, kTransferHostContext,
                          kTransferHostValue3);
  LogExchange(kDownloadRequest, record, kMaskPassword);
  if (code != 0) {
    ClearResponse();
    GetErrorText(code, context.response, context.responseSize);
    LogAnswer(kDownloadCommError, kMaskNone);
    return NVX_RESULT_COMM;
  }
  LogAnswer(kDownloadAnswer, kMaskNone);
  if (!AnswerAccepted()) {
    EndConnection();
    return NVX_RESULT_REFUSED;
  }

  ReadAnswerField(field::kCount, buffer, kDownloadFieldSize);
  const int further = ReadDecimal(buffer);
  SetTransferField(record, field::kFunction, "0");
  int length = 0;
  for (int i = 0; i < further; ++i) {
    ClearResponse();
    code = SendFunction(context.cid, kFunctionNextPiece, record, context.response, kTransferHostContext,
                        kTransferHostValue3);
    if (code != 0) {
      ClearResponse();
      GetErrorText(code, context.response, context.responseSize);
      LogAnswer(kDownloadCommError, kMaskNone);
      return NVX_RESULT_COMM;
    }
    LogAnswer(kDownloadAnswer, kMaskNone);
    ReadAnswerField(field::kFunction, buffer, kDownloadFieldSize);
    CopyText(certificate + length, kCertificateTextSize - length, buffer);
    length = TextLength(certificate);
  }

  if (PluginTrue(suppliers.entryPoints().DownLoadCertificate(certificate, TextLength(certificate),
                                                            context.errorDetail, kErrorDetailSize))) {
    return NVX_RESULT_OK;
  }
  ReportError(kMsgDownloadFailed);
  return NVX_RESULT_FAILED;
}

}  // namespace nvx
