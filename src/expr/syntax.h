#pragma once

// The syntax tree of a selection expression: nodes in one vector, children by index.

#include <cstddef>
#include <string>
#include <vector>

#include "io/table.h"
#include "lexer.h"

namespace bursary::expr {

enum class Kind { number, truth, text, list };

struct Literal {
  Kind kind = Kind::number;
  double number = 0;
  bool truth = false;
  std::string text;
};

enum class NodeType {
  literal,
  list,
  column,
  sign,
  invert,
  logical_not,
  power,
  arithmetic,
  compare,
  logical_and,
  logical_or
};

struct Node {
  NodeType type = NodeType::literal;
  std::size_t start = 0;  // byte offset where the node's text begins
  Literal literal;        // literal; the name of a column
  std::vector<Literal> list;
  std::vector<int> children;
  std::vector<Tok> ops;  // ops[i] stands between children[i] and children[i + 1]; sign: ops[0]
  std::vector<std::size_t> op_begins;  // byte offset of each operator
  // Filled by the checking pass.
  const Column* column = nullptr;
  Kind kind = Kind::truth;
  bool truth_has_missing = false;  // a truth column with missing cells
};

}  // namespace bursary::expr
