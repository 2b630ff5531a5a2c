/* A test stand-in for the C interface library: the names that generated
   stubs use, with values chosen for the tests. UCHAR is plain char, so that
   the standard string functions take the stubs' buffers as they are. */
#ifndef C_INTERFACE_H
#define C_INTERFACE_H

#include <string.h>

typedef char UCHAR;

#define MAXSTRLEN 256
#define FN_LENGTH 300

enum { ECOMMU = 1, ETOOBIG, EFN2LONG, EEXEC };
enum { VAL_LONG = 1, REF_LONG, VAL_DOUBLE, REF_DOUBLE, VAL_STRING, REF_STRING };

void ci_execute(const char *dll, UCHAR *fncall, UCHAR *result);
void quote_filter(UCHAR *out, const UCHAR *in);
void arg_compile(UCHAR *fncall, ...);
void VSSextmbs2vssmbs(UCHAR *out, const UCHAR *in);
void VSSvssmbs2extmbs(UCHAR *out, const UCHAR *in);

#endif
