// Certificate upload (function 5492) and download (function 5493) in pieces through the transport.
// Both build a fresh transfer record from the login request and never change the request. Each record is
// sized for its fields at their longest, so nothing of it is ever cut.
#include "field_record.h"
#include "login_engine.h"
#include "messages.h"
#include "text.h"
#include "transport.h"

namespace nvx {

namespace {
constexpr int kCertificateTextSize = 2048;
constexpr int kUploadFieldSize = 129;  // an upload field or piece: at most 128 characters
constexpr int kDownloadFieldSize = 1024;
constexpr int kPieceLength = 128;
constexpr int kNumberTextLength = 11;  // an int as "%d": "-2147483648"
constexpr int kCopiedFields = 10;      // transfer fields 0 to 9
constexpr char kTransferDelimiters[] = {kFieldDelimiter, '\0'};

// The upload record: fields 0 to 9 of at most 128 characters each (field 3 the function number), the
// piece count, the piece number and a whole piece, each with its delimiter, and the NUL.
constexpr int kUploadRecordSize =
    kCopiedFields * kUploadFieldSize + 2 * (kNumberTextLength + 1) + (kPieceLength + 1) + 1;
// The download record: fields 0 to 9 of at most 1023 characters each (field 3 the function number), each
// with its delimiter, and the NUL.
constexpr int kDownloadRecordSize = kCopiedFields * kDownloadFieldSize + 1;

// A server may announce any number of further pieces; the text holds at most 2047 characters, so no
// more requests than that are ever needed (an empty piece adds nothing).
constexpr int kMostFurtherPieces = kCertificateTextSize - 1;
constexpr int kFunctionUpload = 5492;
constexpr int kFunctionDownload = 5493;
constexpr int kFunctionNextPiece = 0;
constexpr intptr_t kTransferHostContext = 0;
constexpr int kTransferHostValue3 = -2;
constexpr int kTransferSupplierIdField = 8;
constexpr int kTransferPieceCountField = 10;
constexpr int kTransferPieceNumberField = 11;
constexpr int kTransferPieceField = 12;

void SetTransferField(char *record, int recordSize, int index, const char *value) {
  SetField(value, TextLength(value), index, record, recordSize, kFieldDelimiter);
}

// Transfer fields 0 to 9 from request fields 0 to 7, 15 and 21, each read through a buffer of fieldSize.
void FillTransferRecord(const char *request, char *record, int recordSize, char *fieldBuffer, int fieldSize) {
  for (int i = 0; i < kCopiedFields; ++i) {
    const int source = i < 8 ? i : (i == kTransferSupplierIdField ? field::kSupplierId : field::kAppId);
    ClearBuffer(fieldBuffer, fieldSize);
    GetField(request, source, fieldBuffer, fieldSize, kFieldDelimiter);
    SetTransferField(record, recordSize, i, fieldBuffer);
  }
}
}  // namespace

int LoginEngine::UploadClientCertificate() {
  char certificate[kCertificateTextSize] = {};
  bool fits = false;
  if (!PluginTrue(suppliers.entryPoints().UpTransCertificate(certificate, kCertificateTextSize, context.errorDetail,
                                                            kErrorDetailSize, &fits))) {
    ReportError(kMsgUploadFailed);
    return NVX_RESULT_FAILED;
  }
  // A text that did not fit would reach the server cut: the upload fails and nothing is sent.
  if (!fits) {
    ReportTooLong(kMsgUploadFailed, kDetailCertificateTooLong);
    return NVX_RESULT_FAILED;
  }
  // A '|' would end its piece inside the transfer record: the server would store another certificate.
  if (!FitsInRecord(certificate, kTransferDelimiters, kMsgUploadFailed, kDetailCertificateDelimiter)) {
    return NVX_RESULT_FAILED;
  }

  char record[kUploadRecordSize] = {};
  char buffer[kUploadFieldSize] = {};
  FillTransferRecord(context.request, record, kUploadRecordSize, buffer, kUploadFieldSize);

  const int length = TextLength(certificate);
  const int pieces = length / kPieceLength + (length % kPieceLength != 0 ? 1 : 0);
  FormatText(buffer, sizeof buffer, "%d", pieces);
  SetTransferField(record, kUploadRecordSize, kTransferPieceCountField, buffer);
  SetTransferField(record, kUploadRecordSize, field::kFunction, "5492");
  if (pieces < 1) return NVX_RESULT_OK;

  for (int i = 1; i <= pieces; ++i) {
    FormatText(buffer, sizeof buffer, "%d", i);
    SetTransferField(record, kUploadRecordSize, kTransferPieceNumberField, buffer);
    ClearBuffer(buffer);
    CopyText(buffer, kPieceLength + 1, certificate + kPieceLength * (i - 1));
    SetTransferField(record, kUploadRecordSize, kTransferPieceField, buffer);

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
  char record[kDownloadRecordSize] = {};
  char buffer[kDownloadFieldSize] = {};
  FillTransferRecord(context.request, record, kDownloadRecordSize, buffer, kDownloadFieldSize);
  SetTransferField(record, kDownloadRecordSize, field::kFunction, "5493");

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
  const int announced = ReadDecimal(buffer);
  const int further = announced < kMostFurtherPieces ? announced : kMostFurtherPieces;
  SetTransferField(record, kDownloadRecordSize, field::kFunction, "0");
  int length = 0;
  // No further piece is asked for once the text is full.
  for (int i = 0; i < further && length < kCertificateTextSize - 1; ++i) {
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
