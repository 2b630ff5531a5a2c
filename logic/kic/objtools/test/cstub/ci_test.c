/* A test C interface and program: ci_execute takes the call text of a
   stub apart and runs the test DLL's functions in C, so the results show
   that each argument arrived; arg_compile writes the by-reference values
   back. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_interface.h"

/* Runs generated stubs end to end: main calls each stub, which formats a call text and passes it
   to ci_execute. That function parses the text, leaves a result string and may park by-reference
   values in statics, which arg_compile then copies to the caller. The last calls in main provoke
   the stubs' own error returns. */
int messtype = 1;
int ci_errno = 0;

long bump(long *v, UCHAR *s);
UCHAR *greet(UCHAR *who, long times);
void noargs(void);
double scale(double x, long n);
long swap(double *d, UCHAR *t);
long tst_add(long a_1, long b);

/* Valid only between one ci_execute and the arg_compile that follows it; the next bump or swap
   overwrites them. */
static long back_long;
static double back_double;
static char back_string[64];

void ci_execute(const char *dll, UCHAR *fncall, UCHAR *result) {
  long a, b;
  double x;
  char text[300];
  printf("CALL %s %s\n", dll, fncall);
  result[0] = '\0';
  /* A match needs both conversions; another function's name fails on the literal prefix and falls
     through to the next pattern. */
  if (sscanf(fncall, "tst.add$(%ld,%ld)", &a, &b) == 2) {
    sprintf(result, "%ld", a + b);
  } else if (sscanf(fncall, "scale(%lf,%ld)", &x, &a) == 2) {
    sprintf(result, "%f", x * a);
  } else if (sscanf(fncall, "greet(\"%99[^\"]\",%ld)", text, &a) == 2) {
    strcpy(result, "hello");
    while (a-- > 0) strcat(strcat(result, " "), text);
  } else if (sscanf(fncall, "bump(%ld,\"%99[^\"]\")", &a, text) == 2) {
    sprintf(result, "%ld", (long)strlen(text));
    back_long = a + 1;
  } else if (sscanf(fncall, "swap(%lf,\"%60[^\"]\")", &x, text) == 2) {
    /* The %60 limit keeps n at 60 or less, so the reversed text and its zero fit back_string. */
    size_t n = strlen(text), i;
    for (i = 0; i < n; ++i) back_string[i] = text[n - 1 - i];
    back_string[n] = '\0';
    back_double = x * 2;
    strcpy(result, "7");
  } else if (strcmp(fncall, "noargs()") == 0) {
    strcpy(result, "");
  } else {
    ci_errno = EEXEC;
  }
}

void quote_filter(UCHAR *out, const UCHAR *in) { strcpy(out, in); }
void VSSextmbs2vssmbs(UCHAR *out, const UCHAR *in) { strcpy(out, in); }
void VSSvssmbs2extmbs(UCHAR *out, const UCHAR *in) { strcpy(out, in); }

void arg_compile(UCHAR *fncall, ...) {
  va_list ap;
  int kind;
  (void)fncall;
  va_start(ap, fncall);
  printf("BACK");
  while ((kind = va_arg(ap, int)) != 0) {
    printf(" %d", kind);
    switch (kind) {
      /* By-value arguments are still fetched, with their exact type, to move the list on to the
         next kind. */
      case VAL_LONG: (void)va_arg(ap, long); break;
      case REF_LONG: *va_arg(ap, long *) = back_long; break;
      case VAL_DOUBLE: (void)va_arg(ap, double); break;
      case REF_DOUBLE: *va_arg(ap, double *) = back_double; break;
      case VAL_STRING: (void)va_arg(ap, char *); break;
      case REF_STRING: strcpy(va_arg(ap, char *), back_string); break;
      default: printf(" bad kind\n"); va_end(ap); return;
    }
  }
  va_end(ap);
  printf("\n");
}

int main(void) {
  long v = 41, r;
  double d = 1.25;
  char t[300] = "abc", big[400];
  UCHAR *greeting;
  printf("add=%ld\n", tst_add(2, 3));
  printf("scale=%f\n", scale(1.5, 4));
  printf("greet=%s\n", greet("bob", 2));
  r = bump(&v, "x y");
  printf("bump=%ld v=%ld\n", r, v);
  r = swap(&d, t);
  printf("swap=%ld d=%f t=%s\n", r, d, t);
  noargs();
  printf("noargs errno=%d\n", ci_errno);
  memset(big, 'a', 300);
  big[300] = '\0';
  /* 300 characters exceed MAXSTRLEN (256), so the stub returns an empty string with ETOOBIG before
     ci_execute runs. */
  greeting = greet(big, 1);
  printf("long string=[%s] errno=%d\n", greeting, ci_errno);
  /* Stubs test ci_errno after ci_execute but don't clear it, so an old error would fail the next
     call. */
  ci_errno = 0;
  /* 250 characters pass the string check, but swap(2.500000,"...") makes 267, over 256, giving
     EFN2LONG. */
  memset(t, 'b', 250);
  t[250] = '\0';
  r = swap(&d, t);
  printf("long call=%ld errno=%d\n", r, ci_errno);
  ci_errno = 0;
  messtype = 0;
  r = tst_add(1, 1);
  printf("no link=%ld errno=%d\n", r, ci_errno);
  return 0;
}
