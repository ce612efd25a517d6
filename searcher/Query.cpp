/*
 * Joins the arguments into one tail, cuts the query out of it and checks its characters, each as a
 * separate step.
 */
#include "searcher/Query.h"

namespace dg {

std::string commandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::string queryFromTail(std::string_view tail) {
  std::size_t start = tail.find_first_not_of(' ');
  // Blanks alone give the same empty query as no arguments.
  if (start == std::string_view::npos) return {};
  std::string query;
  for (char c : tail.substr(start)) {
    if (c == '\r' || c == '\0') break;
    query += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return query;
}

bool isValidQuery(std::string_view query) {
  for (char c : query)
    if ((c < '0' || c > '9') && c != '?') return false;
  // An empty query passes too, so callers test for it themselves.
  return true;
}

}  // namespace dg
