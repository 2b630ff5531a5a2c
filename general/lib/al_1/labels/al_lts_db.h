// The label search in the label table xqadv140 of the tools package: the
// best row for a label's code, context, language and package along the
// request's VRC path and the label's space, placed into its output.
//   clan (1) language, cpac (2) package, zc_cont context code, clab label
//   code, lhgt height in lines, leng length in characters, vers (4), rele
//   (2), cust (4), desc the text ("%" a line feed, "%%" a percent sign),
//   expi (2: not expired); index 4 = (clan, cpac, zc_cont, clab, lhgt, leng).
#pragma once

#include <cstdint>

struct LabelRequest;
struct VrcPathNode;

// One label as the search sees it.
struct LtsDbLabel {
  const LabelRequest* request;  // language, package, outputs and spaces
  int32_t label;                // the label's number in the batch
  const char* code;             // label code
  int32_t code_width;           // its width (the where-variable's length)
  int32_t context;              // context code
  VrcPathNode* path;            // the request's VRC path
};

// Prepares the three statements once per process; false when they cannot
// be prepared.
bool al_lts_db_initialize();
// True when a row was found and placed into the label's output.
bool al_lts_db_search_label(const LtsDbLabel* label);
// Forgets the prepared statements (tests).
void al_lts_db_forget();
