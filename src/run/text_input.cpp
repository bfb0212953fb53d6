/*
 * Reads a piece of a line with one character of lookahead, so CR LF becomes LF while a lone CR
 * stays.
 */
#include "run/text_input.h"

bool ReadTextPiece(FILE* file, size_t maxLength, std::string& piece) {
  piece.clear();
  while (piece.size() < maxLength) {
    int c = getc(file);
    if (c == EOF) break;
    if (c == '\r') {
      int next = getc(file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        ungetc(next, file);
      }
    }
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}
