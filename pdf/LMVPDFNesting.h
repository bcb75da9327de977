#pragma once

// How deeply the objects of a PDF file nest their dictionaries and arrays, read from the file's
// bytes before PoDoFo parses it. PoDoFo parses a dictionary inside a dictionary by calling itself,
// without a bound: a few kilobytes of nested dictionaries (plain, or compressed into an object
// stream) use up the stack and end the process. PoDoFo's own recursion guard
// (PdfTokenizer::RecursionGuard, 256 levels by default) does not stop it: it counts calls of
// GetNextVariant, and ReadDictionary reads a key's value through ReadDataType, which calls
// ReadDictionary again without passing the guard. Only arrays go through it.
//
// The file is read front to back as PDF's lexer reads it (strings, comments and stream data are
// passed over), not object by object through the cross-reference table as PoDoFo reads it: an
// object that only the table reaches, inside what reads as a string or stream data, is not seen.
// Object streams compressed with FlateDecode alone are inflated and read; others (other filters,
// predictors, encrypted ones) are passed over.
namespace lmvpdf {

// Real documents nest a few levels; past this many a file is refused.
constexpr int kMaxNesting = 256;

// The deepest nesting found, or a depth past `stopAbove` as soon as one is found (the rest of
// the file is not read); -1 when the file cannot be read.
int nestingDepth(const char* path, int stopAbove);

} // namespace lmvpdf
