// The back ends' report of a failure into the document's DB_ERROR: the
// code as decimal text, the severity (3 unless the caller says otherwise)
// and a message formatted like printf. Always returns 1, the back ends'
// failure result, so that a report can end a step.
#pragma once

int AdmMessagePut(int severity, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
