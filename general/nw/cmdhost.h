// The shell command server `cmdhost`: runs operating-system commands for
// one virtual machine, answers each request at once and reports the exit
// status of every command whose client asked to wait for it.
//
// Request (client to server; texts end with NUL, numbers 32-bit big-endian):
//   FIELD      FORM    LIMIT  MEANING
//   command    text    2047   program; "QUIT", "DEBUG ON", "DEBUG OFF" are
//                             control words; ":name" names a program of the
//                             installation's bin directory
//   arguments  text    2047   the command line arguments as one text
//   client id  number         echoed in the exit-status reply
//   blocking   number         nonzero: the client wants the exit status
//   stdin      text    1023   file for standard input; empty: null device
//   stdout     text    1023   file for standard output; empty: null device
//   stderr     text    1023   the same; equal to stdout: the same handle
//
// Replies (server to client):
//   KIND  FIELDS                              MEANING
//   0     -                                   started (or control word done)
//   1     number value; text with its NUL     the request failed
//   2     number client id; number status     a blocking command has ended
//
// Greeting: "cmdhost ready" with its NUL, right after the connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char CMDHOST_GREETING[] = "cmdhost ready";

enum : int32_t {
  CMDHOST_STARTED = 0,
  CMDHOST_ERROR = 1,
  CMDHOST_EXIT_STATUS = 2,
  CMDHOST_MAX_PROCESSES = 50,
  CMDHOST_MAX_ERRORS = 100,  // the next bad request ends the server
  CMDHOST_TEXT_LIMIT = 2048,  // command and arguments, with the NUL
  CMDHOST_FILE_LIMIT = 1024,  // file names, with the NUL
};

// Splits a command line into its argument vector as a program started
// from such a text sees it: fields are separated by blanks and tabs; a
// double quote starts or ends a quoted part (blanks inside it belong to
// the field); inside a quoted part two double quotes give one; 2n
// backslashes before a double quote give n backslashes and the quote acts,
// 2n+1 give n backslashes and a literal quote; other backslashes are
// literal. Nothing else is special: ';', '$', '`', '|', '<', '>' and '&'
// are plain characters.
std::vector<std::string> cmdhost_split(const char* command_line);

// The program of a command: ":name" (name "kshell" -> "ntkshell",
// "explode" -> "kic_unpack") in $KSE_BIN when it is there, else in the
// installation's bin directory; other commands with their environment
// references expanded. False when an expansion fails.
bool cmdhost_program(const char* command, std::string* program);

// Runs the server on the connection of the command line (from main).
int cmdhost_main(int argc, char** argv);
