// The built-in daily log file, the exchange log with its credential masks, and failure reports.
#include <charconv>
#include <cstring>

#include "base_path.h"
#include "field_record.h"
#include "login_engine.h"
#include "messages.h"
#include "platform.h"
#include "text.h"

namespace nvx {

constexpr int kLogFileNameSize = 256;
constexpr int kLoggedRecordSize = 1024;

int NVX_CALL WriteDailyLog(const char *text) {
  const platform::LocalDate date = platform::Today();
  char path[kLogFileNameSize];
  // No base folder, or a file name that does not fit: the line is lost rather than written elsewhere.
  if (!FormatBasePath(path, sizeof path, kDailyLogPath, baseFolder, platform::kPathSeparator, date.year,
                      date.month, date.day)) {
    return 0;
  }
  return platform::AppendLine(path, text);
}

namespace {

// Replaces field index of record with the mask where the field is present (as field reading sees it)
// and not empty; adds no field and keeps a last field's missing delimiter missing.
void MaskPresentField(char *record, int recordSize, int index) {
  int start = 0;
  int end = 0;
  if (!FindReadableField(record, recordSize, index, kFieldDelimiter, &start, &end) || end == start) return;
  char masked[kLoggedRecordSize] = {};
  std::memcpy(masked, record, static_cast<size_t>(start));
  CopyText(masked + start, kLoggedRecordSize - start, kPasswordMask);
  const int used = TextLength(masked);
  CopyText(masked + used, kLoggedRecordSize - used, record + end);
  ClearBuffer(record, recordSize);
  CopyText(record, recordSize, masked);
}

// Appends text to the line in line (lineSize bytes, NUL-terminated) as it is logged: a byte below 0x20
// or 0x7F, which could break the line or forge another, reads as \r, \n, \t or \xHH; every other byte
// stands as it is (a backslash too: it is a GBK trail byte as well, and a text without such bytes logs
// unchanged). The line stays within lineSize - 1 characters, and an escape that does not fit whole is
// left out, so a cut line never ends in half of one.
void AppendLogged(char *line, int lineSize, const char *text) {
  static const char kHex[] = "0123456789ABCDEF";
  int used = TextLength(line);
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != '\0'; ++c) {
    char escaped[4];
    int n = 0;
    if (*c == '\r' || *c == '\n' || *c == '\t') {
      escaped[n++] = '\\';
      escaped[n++] = *c == '\r' ? 'r' : (*c == '\n' ? 'n' : 't');
    } else if (*c < 0x20 || *c == 0x7F) {
      escaped[n++] = '\\';
      escaped[n++] = 'x';
      escaped[n++] = kHex[*c >> 4];
      escaped[n++] = kHex[*c & 0x0F];
    } else {
      escaped[n++] = static_cast<char>(*c);
    }
    if (used + n > lineSize - 1) break;
    std::memcpy(line + used, escaped, static_cast<size_t>(n));
    used += n;
  }
  line[used] = '\0';
}

}  // namespace

void LoginEngine::LogExchange(const char *prefix, const char *record, unsigned masks) {
  char copy[kLoggedRecordSize] = {};
  ClearBuffer(context.logLine);
  CopyText(copy, sizeof copy, record);
  if (masks & kMaskPassword) {
    SetField(kPasswordMask, TextLength(kPasswordMask), field::kPassword, copy, sizeof copy, kFieldDelimiter);
  }
  if (masks & kMaskLoginCode) MaskPresentField(copy, sizeof copy, field::kCode);
  if (masks & kMaskRequestToken) MaskPresentField(copy, sizeof copy, field::kToken);
  if (masks & kMaskAnswerToken) MaskPresentField(copy, sizeof copy, field::kAnswerToken);

  char cidText[32] = {};
  std::to_chars(cidText, cidText + sizeof cidText - 1, static_cast<long long>(context.cid));
  FormatText(context.logLine, kLogLineSize, kLogExchange, prefix, cidText, "");
  AppendLogged(context.logLine, kLogLineSize, copy);
  if (logSink != nullptr) logSink(context.logLine);
}

void LoginEngine::LogAnswer(const char *prefix, unsigned masks) {
  char answer[kLoggedRecordSize] = {};
  int length = BoundedLength(context.response, context.responseSize);
  if (length > kLoggedRecordSize - 1) length = kLoggedRecordSize - 1;
  if (length > 0) std::memcpy(answer, context.response, static_cast<size_t>(length));
  LogExchange(prefix, answer, masks);
}

void LoginEngine::ReportError(const char *prefix) {
  ClearBuffer(context.logLine);
  char *response = context.response;
  const int responseSize = context.responseSize;
  char composed[kLogLineSize];
  FormatText(context.logLine, kLogLineSize, kLogReport, "");
  if (response != nullptr && responseSize >= 1) {
    FormatText(response, responseSize, kReportFormat, prefix, context.errorDetail);
    AppendLogged(context.logLine, kLogLineSize, response);
  } else {
    // No room in the host's buffer: the message still reaches the log.
    FormatText(composed, sizeof composed, kReportFormat, prefix, context.errorDetail);
    AppendLogged(context.logLine, kLogLineSize, composed);
  }
  if (logSink != nullptr) logSink(context.logLine);
}

}  // namespace nvx
