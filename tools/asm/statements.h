// Stage 3 of the assembler: every line parsed into statements (instructions with their fields,
// directives, labels), the symbols they define and the expressions they use.
#pragma once

#include <string>
#include <vector>

#include "tools/asm/expressions.h"
#include "tools/asm/source.h"
#include "tools/asm/tokens.h"

namespace virari::tools::assembly {

enum class Kind { Label, Equ, Section, Zr32, Vm32, Data, Ascii, Space, Align, Header };
enum class Section { Code, Data, Tail };
enum class Form { Auto, Short, Long };
enum class Field { Entry, Stack, Heap, Gap, Target, Base, Magic, Pad, Reserved };
constexpr int FIELD_COUNT = 9;

enum class Target { None, Zr32, Vm32, Bad };

struct Stmt {
    Kind kind;
    int line = 0, col = 0;
    std::string name{};  // label or .equ name
    Section section = Section::Code;
    Field field = Field::Entry;
    // ZR-32: the instruction word's fields; `imm` is the expression of the immediate (or of the
    // branch target).  TUQ-VM32: `opcode` and the operand expression in `imm`.
    unsigned opcode = 0, rd = 0, rs1 = 0, rs2 = 0;
    bool is_branch = false;
    Form form = Form::Auto;
    bool grown = false;  // the automatic form has been found to need the long form
    int imm = -1;
    int unit = 1;               // .byte / .half / .word
    std::vector<int> values{};  // data expressions; .space count and fill; .align boundary
    std::string bytes{};        // .ascii / .asciz
};

struct Program {
    Target target = Target::None;
    std::vector<Stmt> stmts;
    ExprPool exprs;
    Symbols symbols;
    std::vector<Diag> diags;  // errors, and warnings (`warning` set)
};

// The most errors one run reports: past them a file is rarely the one meant, and the first
// ones are the ones to fix.
constexpr int MAX_ERRORS = 50;

// Parses the lines of the expanded source (tokens, then statements), each line on its own: an
// error ends its statement only.  Stops early once there are more than MAX_ERRORS errors.
Program parse_program(const Source& source);

// Warnings for labels of the assembled file itself (not of the files it includes, which are
// libraries) that no expression uses; _start is used by the loader.
void warn_unused_labels(const Source& source, const Program& prog, std::vector<Diag>& diags);

}  // namespace virari::tools::assembly
