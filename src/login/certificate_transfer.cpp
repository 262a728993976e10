// Certificate upload (function 5492) and download (function 5493) in pieces through the transport.
// Both build a fresh transfer record of 256 bytes (at most 255 characters, the server's interface) from
// the login request and never change the request. An upload piece goes out whole or not at all: before
// the first piece is sent, every piece's record is checked for room beside the host's fields. The
// download record holds as much of the host's fields as fits.
#include "field_record.h"
#include "login_engine.h"
#include "messages.h"
#include "record_room.h"
#include "text.h"
#include "transport.h"

namespace nvx {

namespace {
constexpr int kCertificateTextSize = 2048;
constexpr int kTransferRecordSize = 256;
constexpr int kUploadFieldSize = 129;  // an upload field or piece: at most 128 characters
constexpr int kDownloadFieldSize = 1024;
constexpr int kPieceLength = 128;
constexpr int kCopiedFields = 10;  // transfer fields 0 to 9

// A server may announce any number of further pieces; every announced piece is asked for, but never
// more than this many (the text holds at most 2047 characters, so no more than that can add to it).
constexpr int kMostFurtherPieces = kCertificateTextSize - 1;
constexpr int kFunctionUpload = 5492;
constexpr int kFunctionDownload = 5493;
constexpr int kFunctionNextPiece = 0;
constexpr char kFunctionUploadText[] = "5492";
constexpr char kFunctionDownloadText[] = "5493";
constexpr char kFunctionNextPieceText[] = "0";
constexpr intptr_t kTransferHostContext = 0;
constexpr int kTransferHostValue3 = -2;
constexpr int kTransferSupplierIdField = 8;
constexpr int kTransferPieceCountField = 10;
constexpr int kTransferPieceNumberField = 11;
constexpr int kTransferPieceField = 12;
constexpr char kTransferDelimiters[] = {kFieldDelimiter, '\0'};

void SetTransferField(char *record, int index, const char *value) {
  SetField(value, TextLength(value), index, record, kTransferRecordSize, kFieldDelimiter);
}

// The request field that transfer field i (0 to 9) is copied from: 0 to 7, then 15 and 21.
int SourceField(int i) { return i < 8 ? i : (i == kTransferSupplierIdField ? field::kSupplierId : field::kAppId); }

// Transfer fields 0 to 9 from request fields 0 to 7, 15 and 21, each read through a buffer of fieldSize;
// each written with set (into the record, or into the record and its whole twin).
template <typename SetFn>
void FillTransferRecord(const char *request, char *fieldBuffer, int fieldSize, SetFn set) {
  for (int i = 0; i < kCopiedFields; ++i) {
    ClearBuffer(fieldBuffer, fieldSize);
    GetField(request, SourceField(i), fieldBuffer, fieldSize, kFieldDelimiter);
    set(i, fieldBuffer);
  }
}

// Piece i (from 1) of the certificate text into buffer (kUploadFieldSize bytes): at most 128 characters.
void CopyPiece(const char *certificate, int i, char *buffer) {
  ClearBuffer(buffer, kUploadFieldSize);
  CopyText(buffer, kPieceLength + 1, certificate + kPieceLength * (i - 1));
}

int PieceCount(int length) { return length / kPieceLength + (length % kPieceLength != 0 ? 1 : 0); }
}  // namespace

int LoginEngine::UploadClientCertificate() {
  char certificate[kCertificateTextSize] = {};
  bool fits = false;
  if (!PluginTrue(suppliers.entryPoints().UpTransCertificate(certificate, kCertificateTextSize,
                                                             context.errorDetail, kErrorDetailSize, &fits))) {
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

  const int length = TextLength(certificate);
  const int pieces = PieceCount(length);
  char buffer[kUploadFieldSize] = {};
  // Each piece's record: transfer fields 0 to 9, the piece count and the function number, then the piece
  // number and the piece. Before anything is sent, every piece's record is built beside its whole twin:
  // a piece that would not go whole (the host's fields, each at most 128 characters, leave it no room)
  // fails the upload.
  char record[kTransferRecordSize] = {};
  {
    WholeRecord check(record, kTransferRecordSize);
    FillTransferRecord(context.request, buffer, kUploadFieldSize,
                       [&check](int i, const char *value) { check.Set(i, value); });
    FormatText(buffer, sizeof buffer, "%d", pieces);
    check.Set(kTransferPieceCountField, buffer);
    check.Set(field::kFunction, kFunctionUploadText);
    for (int i = 1; i <= pieces; ++i) {
      FormatText(buffer, sizeof buffer, "%d", i);
      check.Set(kTransferPieceNumberField, buffer);
      CopyPiece(certificate, i, buffer);
      check.Set(kTransferPieceField, buffer);
      if (check.FirstCut(kTransferPieceField) >= 0) {
        ReportTooLong(kMsgUploadFailed, kDetailNoRoomForPiece);
        return NVX_RESULT_FAILED;
      }
    }
  }

  ClearBuffer(record);
  FillTransferRecord(context.request, buffer, kUploadFieldSize,
                     [&record](int i, const char *value) { SetTransferField(record, i, value); });
  FormatText(buffer, sizeof buffer, "%d", pieces);
  SetTransferField(record, kTransferPieceCountField, buffer);
  SetTransferField(record, field::kFunction, kFunctionUploadText);
  if (pieces < 1) return NVX_RESULT_OK;

  for (int i = 1; i <= pieces; ++i) {
    FormatText(buffer, sizeof buffer, "%d", i);
    SetTransferField(record, kTransferPieceNumberField, buffer);
    CopyPiece(certificate, i, buffer);
    SetTransferField(record, kTransferPieceField, buffer);

    ClearResponse();
    const int code = SendFunction(context.cid, kFunctionUpload, record, context.response, kTransferHostContext,
                                  kTransferHostValue3);
    LogExchange(kUploadRequest, record, kMaskPassword);
    if (code != 0) return CommunicationFailed(code, kUploadCommError);
    LogAnswer(kUploadAnswer, kMaskNone);
    // A refused piece: the server's answer stays in response, the remaining pieces are dropped.
    if (!AnswerAccepted()) return NVX_RESULT_FAILED;
  }
  return NVX_RESULT_OK;
}

int LoginEngine::DownloadServerCertificate() {
  char certificate[kCertificateTextSize] = {};
  // The record holds as much of the host's fields as fits; a server refuses one that lacks fields.
  char record[kTransferRecordSize] = {};
  char buffer[kDownloadFieldSize] = {};
  FillTransferRecord(context.request, buffer, kDownloadFieldSize,
                     [&record](int i, const char *value) { SetTransferField(record, i, value); });
  SetTransferField(record, field::kFunction, kFunctionDownloadText);

  ClearResponse();
  int code = SendFunction(context.cid, kFunctionDownload, record, context.response, kTransferHostContext,
                          kTransferHostValue3);
  LogExchange(kDownloadRequest, record, kMaskPassword);
  if (code != 0) return CommunicationFailed(code, kDownloadCommError);
  LogAnswer(kDownloadAnswer, kMaskNone);
  if (!AnswerAccepted()) {
    EndConnection();
    return NVX_RESULT_REFUSED;
  }

  ReadAnswerField(field::kCount, buffer, kDownloadFieldSize);
  const int announced = ReadDecimal(buffer);
  const int further = announced < kMostFurtherPieces ? announced : kMostFurtherPieces;
  SetTransferField(record, field::kFunction, kFunctionNextPieceText);
  int length = 0;
  // Every announced piece is asked for, so the server is left waiting for none; what does not fit the
  // text is dropped.
  for (int i = 0; i < further; ++i) {
    ClearResponse();
    code = SendFunction(context.cid, kFunctionNextPiece, record, context.response, kTransferHostContext,
                        kTransferHostValue3);
    if (code != 0) return CommunicationFailed(code, kDownloadCommError);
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
