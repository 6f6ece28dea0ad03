/*
 * Turns scene text into a Scene by recursive descent, looking one token ahead. parseText and
 * parseFile both end in parseSource, which sets up one ReadState and runs a FileParser over the
 * outermost text; an $include runs a further FileParser, with its own lexer, on the same state, so
 * what it declares lands in the same scene. Instances are checked against their declaration while
 * they are read, so a shader has to be declared before it is used. The first fault is thrown as an
 * Error from wherever it is found and becomes the result in parseSource, which drops the partly
 * built scene.
 */
#include "decl/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "decl/fileText.h"
#include "decl/inQuotes.h"
#include "decl/lexer.h"
#include "decl/nearestFloat.h"

namespace decl {
namespace {

// Limits that keep hostile or broken input from exhausting the stack or
// expanding without end; no real scene comes near them.
constexpr std::size_t kDeepestInclude = 16;
// Counts every $include that is followed, repeats too. The depth limit alone does not bound the
// work: if each of sixteen levels included the next one twice, the last level alone would be read
// 65536 times.
constexpr int kMostIncludedFiles = 256;
// parseParameter and parseMembers call each other once per level of struct, so this bounds the
// stack. Argument values need no limit of their own: they are read along a declared type and go no
// deeper than it does.
constexpr int kDeepestStruct = 16;
constexpr const char* kNoNestedArrays = "an array cannot be a member of a struct or an array";

constexpr std::string_view kApplyKinds[] = {
    "lens",      "material", "light",    "shadow",  "environment", "volume",   "texture", "photon",
    "photonvol", "geometry", "displace", "emitter", "output",      "lightmap", "contour"};

// The type check matters because a string token holds its contents without quotes: "color" in
// quotes has the same text as the keyword but is no type. A kind left out of the list below could
// not be written in a declaration.
std::optional<Kind> kindNamed(const Token& token) {
  if (token.type != Token::Type::Word) return std::nullopt;
  for (const Kind kind : {Kind::Boolean, Kind::Integer, Kind::Scalar, Kind::Color, Kind::Vector,
                          Kind::Struct, Kind::Array}) {
    if (token.text == kindName(kind)) return kind;
  }
  return std::nullopt;
}

// What a value of the kind is written as, for messages.
std::string spelling(Kind kind) {
  // Without a default case a compiler can warn when a new Kind has no text here; the return after
  // the switch is reached only by a value outside the enumeration.
  switch (kind) {
    case Kind::Boolean:
      return "a boolean (on, off, true or false)";
    case Kind::Integer:
      return "an integer (one whole number)";
    case Kind::Scalar:
      return "a scalar (one number)";
    case Kind::Color:
      return "a color (3 or 4 numbers)";
    case Kind::Vector:
      return "a vector (3 numbers)";
    case Kind::Struct:
      return "a struct ({ \"member\" value, ... })";
    case Kind::Array:
      return "an array ([ value, ... ])";
  }
  return "unknown";
}

// Both bounds are inclusive.
struct ValueCount {
  std::size_t fewest, most;
};

// Integer and scalar take the default. Booleans do not get this far, since parseValue deals with
// them first, and structs and arrays have parsers of their own.
ValueCount numbersIn(Kind kind) {
  switch (kind) {
    case Kind::Color:
      return {3, 4};
    case Kind::Vector:
      return {3, 3};
    default:
      return {1, 1};
  }
}

// A number rounds to the nearest float (nearestFloat.h); one beyond the
// largest float is an error.
float floatValue(std::string_view text, const Token& token) {
  // The reason for a refusal is not asked for: the token already has the form of a number, so
  // being too large is the only one left. 1e39 is refused, while 1e-50 is merely too small and
  // reads as 0.
  if (const std::optional<float> number = nearestFloat(text)) return *number;
  throw Error(token.where,
              "number out of range: " + describe(token) + " is beyond what a 32-bit float holds");
}

// One number of a value of the kind: an integer must be written as one. The
// lexer has checked the token's form; only its range remains to check.
Value numberValue(Kind kind, const Token& token, const std::string& what) {
  // A view into the token's own text, so it is good only as long as the token; front() needs that
  // text not to be empty.
  std::string_view text = token.text;
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
  const char* const end = text.data() + text.size();
  if (kind == Kind::Integer) {
    // The token's type decides, not its value: a number the lexer marks as Decimal is refused for
    // an integer even if it is whole.
    if (token.type != Token::Type::Integer) {
      throw Error(token.where,
                  "wrong type: " + what + " is " + spelling(kind) + ", got " + describe(token));
    }
    std::int32_t integer = 0;
    // Only the error code is looked at, not where reading stopped, which relies on the lexer
    // having checked the digits. 2147483647 is accepted; 2147483648 gives a range error.
    const auto fault = std::from_chars(text.data(), end, integer).ec;
    if (fault != std::errc()) {
      throw Error(token.where,
                  "integer out of range: " + describe(token) + " does not fit in 32 bits");
    }
    return integer;
  }
  // Integer tokens come this way too when the kind is not Integer, so a scalar may be written as
  // 1. The token goes along so that the message shows the number as written, with its plus sign.
  return floatValue(text, token);
}

// What all files of one read share. It lives in parseSource, and each FileParser holds a reference
// to it.
struct ReadState {
  const IncludeResolver& resolver;
  // Starts as a copy of the caller's context, so names from there can be used and also count as
  // taken; the result contains them again.
  Scene scene;
  // Holds the identity of the outermost file and the resolver's name for each included one. It is
  // used to find cycles and to measure depth, so it has at least one entry throughout.
  std::vector<std::string> includeStack;  // the files being read, outermost first
  // Only goes up, unlike the stack; the outermost file is not counted.
  int includedFiles = 0;
};

// Parses one file from start to end. The lexer keeps a view of the text, not a copy, so the text
// must outlive the parser.
class FileParser {
 public:
  FileParser(ReadState& state, std::string_view text, const std::string& fileName)
      : state_(state), fileName_(fileName), lexer_(text, fileName) {}

  void parse();

 private:
  void parseInclude(const Token& directive);
  void parseDeclaration();
  void parseOptions(Declaration& declaration);
  void parseInstance();
  // `depth` is the number of structs around the parameter: 0 for a shader's own parameter.
  Parameter parseParameter(int depth, bool arraysAllowed);
  // `depth` is the level of this struct itself: 1 for the outermost.
  NamedList<Parameter> parseMembers(int depth, const std::string& structName);
  // `what` names the value in messages. It grows on the way down, so a fault deep inside a value
  // reads like "lights"[2]."color".
  Value parseValue(Kind kind, const std::string& what);
  ArgumentValue parseArgumentValue(const ParameterType& type, const std::string& what);
  StructArgument parseStructArgument(const ParameterType& type, const std::string& what);
  ArrayArgument parseArrayArgument(const ParameterType& type, const std::string& what);

  Token expectString(std::string_view expected);
  void expectPunctuation(char c);
  // Takes ',' and answers true, or takes `close` and answers false.
  bool continuesList(char close);
  // Takes `c` if it comes next.
  bool takePunctuationIf(char c);
  // The kind a type keyword names; `expected` describes what belongs here.
  Kind expectKind(std::string_view expected);
  // Takes the `open` that starts a struct or array value.
  void expectValueOpening(char open, const ParameterType& type, const std::string& what);
  // Being marked as not returning lets functions such as continuesList and expectKind end in this
  // call without a return value.
  [[noreturn]] static void unexpected(const Token& token, std::string_view expected);

  ReadState& state_;
  std::string fileName_;
  Lexer lexer_;
};

void FileParser::unexpected(const Token& token, std::string_view expected) {
  if (token.type == Token::Type::End) {
    throw Error(token.where, "unexpected end of file; expected " + std::string(expected));
  }
  throw Error(token.where, "expected " + std::string(expected) + ", got " + describe(token));
}

Token FileParser::expectString(std::string_view expected) {
  Token token = lexer_.take();
  if (token.type != Token::Type::String) unexpected(token, expected);
  return token;
}

void FileParser::expectPunctuation(char c) {
  const Token token = lexer_.take();
  if (!token.isPunctuation(c)) unexpected(token, std::string("'") + c + "'");
}

// After a ',' the callers go straight on to read another item, so a comma before the closing
// character is an error.
bool FileParser::continuesList(char close) {
  const Token token = lexer_.take();
  if (token.isPunctuation(',')) return true;
  if (token.isPunctuation(close)) return false;
  unexpected(token, std::string("',' or '") + close + "'");
}

bool FileParser::takePunctuationIf(char c) {
  if (!lexer_.peek().isPunctuation(c)) return false;
  lexer_.take();
  return true;
}

Kind FileParser::expectKind(std::string_view expected) {
  const Token token = lexer_.take();
  const std::optional<Kind> kind = kindNamed(token);
  if (kind) return *kind;
  // A word here was most likely meant as a type, so it is named as an unknown one; any other token
  // gets the general message.
  if (token.type == Token::Type::Word) {
    throw Error(token.where, "unknown parameter type " + inQuotes(token.text));
  }
  unexpected(token, expected);
}

void FileParser::expectValueOpening(char open, const ParameterType& type, const std::string& what) {
  const Token token = lexer_.take();
  if (token.isPunctuation(open)) return;
  if (token.type == Token::Type::End) unexpected(token, spelling(type.kind) + " for " + what);
  throw Error(token.where,
              "wrong type: " + what + " is " + spelling(type.kind) + ", got " + describe(token));
}

void FileParser::parse() {
  for (;;) {
    const Token token = lexer_.take();
    // The end of the file is accepted only here, between items. A declaration or instance begun in
    // an included file must therefore also end in that file.
    if (token.type == Token::Type::End) return;
    if (token.type == Token::Type::Directive) {
      if (token.text != "include") throw Error(token.where, "unknown directive " + describe(token));
      parseInclude(token);
    } else if (token.isWord("declare")) {
      parseDeclaration();
    } else if (token.isWord("shader")) {
      parseInstance();
    } else {
      unexpected(token, "declare, shader or $include");
    }
  }
}

void FileParser::parseInclude(const Token& directive) {
  const Token name = expectString("a file name in quotes after $include");
  // Checked before the resolver is asked, so no file is looked up in vain. The stack also holds
  // the outermost file: with 16 includes open its size is 17, and the next one is refused.
  if (state_.includeStack.size() > kDeepestInclude) {
    throw Error(directive.where,
                "includes nested more than " + std::to_string(kDeepestInclude) + " deep");
  }
  const IncludedFile included = state_.resolver.resolve(name.text, fileName_);
  // The resolver has three answers: a file, an obstacle, or neither, which means not found. The
  // obstacle has to be tested first, or a file that exists but cannot be read would be reported as
  // missing.
  if (!included.file && !included.obstacle.empty()) {
    throw Error(directive.where,
                "cannot read include file " + inQuotes(name.text) + ": " + included.obstacle);
  }
  if (!included.file) {
    throw Error(directive.where, "cannot find include file " + inQuotes(name.text));
  }
  // The nested parser only views file.text, so `included` has to stay alive until that parser is
  // done.
  const SourceFile& file = *included.file;
  const auto& stack = state_.includeStack;
  // Only files still being read count, so including a file twice in a row is no cycle. A cycle
  // back to the outermost file is found only if the resolver names files in the same form as the
  // identity given to parseSource.
  if (std::find(stack.begin(), stack.end(), file.name) != stack.end()) {
    throw Error(directive.where,
                "include cycle: " + inQuotes(file.name) + " is already being read");
  }
  if (++state_.includedFiles > kMostIncludedFiles) {
    throw Error(directive.where,
                "more than " + std::to_string(kMostIncludedFiles) + " files included");
  }
  // The push and the pop enclose the nested parse, so the stack is back as it was before the next
  // item. An Error skips the pop, which does no harm because it ends the whole read and the state
  // with it.
  state_.includeStack.push_back(file.name);
  FileParser(state_, file.text, file.name).parse();
  state_.includeStack.pop_back();
}

void FileParser::parseDeclaration() {
  const Token what = lexer_.take();
  if (!what.isWord("shader")) unexpected(what, "shader after declare");
  const Token returnType = lexer_.take();
  const std::optional<Kind> returnKind = kindNamed(returnType);
  // Struct and array are known kinds, so they get a message of their own before the general one
  // for a token that names no kind.
  if (returnKind && !isSingleValue(*returnKind)) {
    throw Error(returnType.where, "a shader cannot return " + spelling(*returnKind) +
                                      "; it returns a boolean, integer, scalar, color or vector");
  }
  if (!returnKind)
    unexpected(returnType, "the return type (boolean, integer, scalar, color or vector)");
  const Token name = expectString("the shader's name in quotes");

  Declaration declaration;
  declaration.name = name.text;
  declaration.returnKind = *returnKind;
  declaration.where = name.where;
  expectPunctuation('(');
  if (!takePunctuationIf(')')) {
    do {
      Parameter parameter = parseParameter(0, true);
      if (const Parameter* first = declaration.findParameter(parameter.name)) {
        throw Error(parameter.where, "duplicate parameter " + inQuotes(parameter.name) +
                                         ", first declared at " + toString(first->where));
      }
      declaration.parameters.push_back(std::move(parameter));
    } while (continuesList(')'));
  }
  parseOptions(declaration);

  // Can be decided only after the options, because version and apply kinds are part of the
  // comparison. An equal declaration is dropped and the earlier one keeps its position; this lets
  // several files include the same declarations.
  if (const Declaration* earlier = state_.scene.findDeclaration(declaration.name)) {
    if (sameDeclaration(*earlier, declaration)) return;
    throw Error(name.where, "shader " + inQuotes(declaration.name) +
                                " is declared differently at " + toString(earlier->where));
  }
  state_.scene.declarations.push_back(std::move(declaration));
}

// Options may come in any order up to `end declare`, which is required even when there are none.
// Version may be given once; several apply options add up.
void FileParser::parseOptions(Declaration& declaration) {
  for (;;) {
    const Token option = lexer_.take();
    if (option.isWord("version")) {
      if (declaration.version) throw Error(option.where, "version given twice");
      const Token number = lexer_.take();
      if (number.type != Token::Type::Integer) unexpected(number, "a whole number after version");
      // std::get finds its alternative because numberValue answers Kind::Integer with an int32_t
      // or throws.
      declaration.version = std::get<std::int32_t>(numberValue(Kind::Integer, number, "version"));
    } else if (option.isWord("apply")) {
      // A comma decides whether the list goes on. In `apply material, texture version 2` two kinds
      // are added, and `version`, with no comma before it, is left for the outer loop.
      do {
        const Token kind = lexer_.take();
        if (kind.type != Token::Type::Word) unexpected(kind, "an apply kind such as material");
        if (std::find(std::begin(kApplyKinds), std::end(kApplyKinds), kind.text) ==
            std::end(kApplyKinds)) {
          throw Error(kind.where, "unknown apply kind " + inQuotes(kind.text));
        }
        declaration.applyKinds.push_back(kind.text);
      } while (takePunctuationIf(','));
    } else if (option.isWord("end")) {
      const Token closing = lexer_.take();
      if (!closing.isWord("declare")) unexpected(closing, "declare after end");
      return;
    } else if (option.type == Token::Type::Word) {
      throw Error(option.where, "unknown declaration option " + inQuotes(option.text) +
                                    "; expected version, apply or end declare");
    } else {
      unexpected(option, "version, apply or end declare");
    }
  }
}

void FileParser::parseInstance() {
  const Token name = expectString("the instance's name in quotes after shader");
  const Token shader = expectString("the declared shader's name in quotes");
  // Points into the scene's list of declarations and would dangle if that list grew. It cannot
  // while the arguments are read: declarations and includes are handled only in parse(), between
  // items.
  const Declaration* declaration = state_.scene.findDeclaration(shader.text);
  if (declaration == nullptr) {
    throw Error(shader.where, "unknown shader declaration " + inQuotes(shader.text) +
                                  "; declare it (or $include its declaration) first");
  }
  if (const Instance* first = state_.scene.findInstance(name.text)) {
    throw Error(name.where, "duplicate shader instance " + inQuotes(name.text) +
                                ", first defined at " + toString(first->where));
  }
  // Joins the scene only once it is complete. Parameters that are not written are neither reported
  // nor filled in; their defaults stay in the declaration.
  Instance instance;
  instance.name = name.text;
  instance.declaration = shader.text;
  instance.where = name.where;
  expectPunctuation('(');
  if (!takePunctuationIf(')')) {
    do {
      const Token parameterName = expectString("a parameter name in quotes");
      const Parameter* parameter = declaration->findParameter(parameterName.text);
      if (parameter == nullptr) {
        throw Error(parameterName.where, "unknown parameter " + inQuotes(parameterName.text) +
                                             " of shader " + inQuotes(shader.text));
      }
      if (const Argument* first = instance.findArgument(parameterName.text)) {
        throw Error(parameterName.where, "duplicate parameter " + inQuotes(parameterName.text) +
                                             ", first set at " + toString(first->where));
      }
      ArgumentValue value = parseArgumentValue(parameter->type, inQuotes(parameter->name));
      instance.arguments.push_back({parameterName.text, std::move(value), parameterName.where});
    } while (continuesList(')'));
  }
  state_.scene.instances.push_back(std::move(instance));
}

// Reads a type, a name, the members if there is a struct, and an optional default, as in `array
// struct "lights" { color "tint" default 1 1 1 }`. Members are read by the same function, through
// parseMembers.
Parameter FileParser::parseParameter(int depth, bool arraysAllowed) {
  // Taken before the keyword is read, since expectKind gives back only the kind and the message
  // below needs the place.
  const Position typeAt = lexer_.peek().where;
  Parameter parameter;
  parameter.type.kind = expectKind("a parameter type");
  // The element type is built here first, because a struct's members come only after the name, and
  // ParameterType::element points to a const type that cannot be filled in later.
  ParameterType element;
  if (parameter.type.kind == Kind::Array) {
    // Members are read with arraysAllowed false, so an array within a struct is refused even where
    // that struct is itself the element of an array.
    if (!arraysAllowed) throw Error(typeAt, kNoNestedArrays);
    const Position elementAt = lexer_.peek().where;
    element.kind = expectKind("the array's element type");
    if (element.kind == Kind::Array) throw Error(elementAt, kNoNestedArrays);
  }
  const Token name = expectString("the parameter's name in quotes");
  parameter.name = name.text;
  parameter.where = name.where;
  // A struct's members follow its name, also where it is an array's element.
  ParameterType& valueType = parameter.type.kind == Kind::Array ? element : parameter.type;
  // Sixteen levels pass; the seventeenth struct is called with depth 17 and refused in
  // parseMembers.
  if (valueType.kind == Kind::Struct) valueType.members = parseMembers(depth + 1, name.text);
  if (parameter.type.kind == Kind::Array) {
    // Must come after the members are read: valueType refers to `element`, which is moved away
    // here.
    parameter.type.element = std::make_shared<const ParameterType>(std::move(element));
  }
  if (lexer_.peek().isWord("default")) {
    const Token keyword = lexer_.take();
    const Kind kind = parameter.type.kind;
    if (!isSingleValue(kind)) {
      throw Error(keyword.where, "bad default: " + inQuotes(parameter.name) + " is " +
                                     spelling(kind) + ", which takes no default" +
                                     (kind == Kind::Struct ? "; give its members defaults" : ""));
    }
    // Goes to parseValue directly, so a default is a plain value and cannot be an attachment with
    // '='.
    parameter.defaultValue = parseValue(kind, inQuotes(parameter.name));
  }
  return parameter;
}

NamedList<Parameter> FileParser::parseMembers(int depth, const std::string& structName) {
  const Token open = lexer_.take();
  if (!open.isPunctuation('{')) unexpected(open, "'{' and the members of " + inQuotes(structName));
  // Tested before any member is read, so the recursion stops here and the error points at the '{'.
  if (depth > kDeepestStruct) {
    throw Error(open.where, "structs nested more than " + std::to_string(kDeepestStruct) + " deep");
  }
  // A struct type needs at least one member, although a parameter list and a struct value may both
  // be empty.
  if (lexer_.peek().isPunctuation('}')) {
    throw Error(lexer_.peek().where, "struct " + inQuotes(structName) + " has no members");
  }
  NamedList<Parameter> members;
  do {
    // The depth is passed on as it is; parseParameter adds the one if the member is a struct.
    Parameter member = parseParameter(depth, false);
    if (const Parameter* first = members.find(member.name)) {
      throw Error(member.where, "duplicate member " + inQuotes(member.name) + " of struct " +
                                    inQuotes(structName) + ", first declared at " +
                                    toString(first->where));
    }
    members.push_back(std::move(member));
  } while (continuesList('}'));
  return members;
}

// A value is a run of numbers (or one boolean word); the run is read whole so
// that a surplus number is reported as such, not as a missing ','.
Value FileParser::parseValue(Kind kind, const std::string& what) {
  // Only these four bare words count; a quoted "on" is a string token and is refused, and so are
  // the numbers 1 and 0.
  if (kind == Kind::Boolean) {
    const Token word = lexer_.take();
    if (word.isWord("on") || word.isWord("true")) return true;
    if (word.isWord("off") || word.isWord("false")) return false;
    throw Error(word.where,
                "wrong type: " + what + " is " + spelling(kind) + ", got " + describe(word));
  }
  // At most count.most numbers are taken, and one look ahead then shows whether there are more.
  // For a color, `1 0 0` stops at the token after it with three numbers, while `1 0 0 1 1` takes
  // four and the fifth is reported as surplus.
  const ValueCount count = numbersIn(kind);
  std::vector<Token> numbers;
  while (lexer_.peek().isNumber() && numbers.size() < count.most) numbers.push_back(lexer_.take());
  if (numbers.empty()) {
    const Token& got = lexer_.peek();
    if (got.type == Token::Type::End) unexpected(got, spelling(kind) + " for " + what);
    throw Error(got.where,
                "wrong type: " + what + " is " + spelling(kind) + ", got " + describe(got));
  }
  if (lexer_.peek().isNumber()) {
    throw Error(lexer_.peek().where,
                "wrong number of values: " + what + " is " + spelling(kind) + ", got more");
  }
  // Only colors and vectors can fail here, for instance with two numbers; one number is enough for
  // the other kinds.
  if (numbers.size() < count.fewest) {
    throw Error(numbers.front().where, "wrong number of values: " + what + " is " + spelling(kind) +
                                           ", got " + std::to_string(numbers.size()));
  }
  if (kind == Kind::Integer || kind == Kind::Scalar) return numberValue(kind, numbers[0], what);
  // Shared by both kinds: `0.5 0.5 0.5` becomes a color with alpha 1, while a vector leaves the
  // fourth component unused.
  float components[4] = {0, 0, 0, 1};  // a color's alpha is 1 unless given
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Asks for a scalar whatever the token looks like, so `1 0 0` gives floats and std::get finds
    // its alternative.
    components[i] = std::get<float>(numberValue(Kind::Scalar, numbers[i], what));
  }
  if (kind == Kind::Color) return Color{components[0], components[1], components[2], components[3]};
  return Vector{components[0], components[1], components[2]};
}

// Dispatches on the declared type and is called again for each struct member and array element, so
// these can be attached one by one even though a whole struct or array cannot.
ArgumentValue FileParser::parseArgumentValue(const ParameterType& type, const std::string& what) {
  ArgumentValue value;
  // Peeked before anything is taken; for an attachment this is the position of the '='.
  value.where = lexer_.peek().where;
  if (lexer_.peek().isPunctuation('=')) {
    const Token equals = lexer_.take();
    if (!isSingleValue(type.kind)) {
      throw Error(equals.where, "cannot attach " + what + ", which is " + spelling(type.kind) +
                                    "; attach its members instead");
    }
    const Token target = expectString("the attached instance's name in quotes after '='");
    // Only the name is kept. It is not looked up here, so it may belong to an instance that comes
    // later in the file.
    value.content = Attachment{target.text, target.where};
  } else if (type.kind == Kind::Struct) {
    value.content = parseStructArgument(type, what);
  } else if (type.kind == Kind::Array) {
    value.content = parseArrayArgument(type, what);
  } else {
    value.content = parseValue(type.kind, what);
  }
  return value;
}

StructArgument FileParser::parseStructArgument(const ParameterType& type, const std::string& what) {
  expectValueOpening('{', type, what);
  StructArgument argument;
  // `{}` is a valid value that sets no member.
  if (takePunctuationIf('}')) return argument;
  do {
    const Token name = expectString("a member name in quotes");
    const Parameter* member = type.findMember(name.text);
    if (member == nullptr)
      throw Error(name.where, "unknown member " + inQuotes(name.text) + " of " + what);
    if (const Argument* first = argument.members.find(name.text)) {
      throw Error(name.where, "duplicate member " + inQuotes(name.text) + " of " + what +
                                  ", first set at " + toString(first->where));
    }
    // The member's name is added to the path, so messages from further down tell which member of
    // which parameter is meant.
    ArgumentValue value = parseArgumentValue(member->type, what + "." + inQuotes(member->name));
    argument.members.push_back({name.text, std::move(value), name.where});
  } while (continuesList('}'));
  return argument;
}

ArrayArgument FileParser::parseArrayArgument(const ParameterType& type, const std::string& what) {
  expectValueOpening('[', type, what);
  ArrayArgument argument;
  if (takePunctuationIf(']')) return argument;
  do {
    // The size before the push is the index of the element about to be read, so the count in
    // messages starts at [0].
    const std::string element = what + "[" + std::to_string(argument.elements.size()) + "]";
    // Relies on an array type having its element set. parseParameter sees to that for the
    // declarations read here; those in a context built by other means must do the same.
    argument.elements.push_back(parseArgumentValue(*type.element, element));
  } while (continuesList(']'));
  return argument;
}

// `identity` names the file for finding include cycles, `fileName` in messages.
Result<Scene> parseSource(std::string_view text, const std::string& fileName,
                          const std::string& identity, const IncludeResolver& resolver,
                          const Scene& context) {
  // Copies the context, which itself stays unchanged, and starts the include stack with the
  // outermost file so that an include leading back to it is found.
  ReadState state{resolver, context, {identity}, 0};
  try {
    FileParser(state, text, fileName).parse();
  } catch (const Error& error) {
    // Only Error becomes a result; other exceptions, such as running out of memory, pass on to the
    // caller.
    return error;
  }
  // The move has to be spelled out: the scene is a member of `state`, and a plain return would
  // copy it.
  return std::move(state.scene);
}

}  // namespace

// The name serves as the identity too, so an include that the resolver gives this same name counts
// as a cycle.
Result<Scene> parseText(std::string_view text, std::string_view fileName,
                        const IncludeResolver& resolver, const Scene& context) {
  const std::string name(fileName);
  return parseSource(text, name, name, resolver, context);
}

Result<Scene> parseFile(const std::filesystem::path& path, const IncludeResolver& resolver,
                        const Scene& context) {
  const FileText read = regularFileText(path);
  if (!read.text) return Error({path.string(), 1, 1}, "cannot read the file: " + read.fault);
  // Messages show the path as the caller gave it, while cycles are found by the file's identity.
  return parseSource(*read.text, path.string(), fileIdentity(path), resolver, context);
}

}  // namespace decl
