// Numbers as artists type them: a dot or a comma as the decimal point, an
// exponent, a minus sign as typed or pasted (− too), and simple arithmetic
// (+ − * / and parentheses) worked out in double precision. Anything else
// is refused with a plain message; nothing is guessed.

// A comma before exactly three digits ("1,250") may as well group
// thousands as mark the decimals: such a number is refused, not guessed.
function numberAt(text, at) {
  const match = /^(\d*)(?:([.,])(\d*))?(?:[eE]([+-]?\d+))?/.exec(text.slice(at));
  const [whole, integer, point, fraction = '', exponent] = match;
  if (integer === '' && fraction === '') return null;
  if (point === ',' && fraction.length === 3 && /[1-9]/.test(integer)) {
    throw new Error(`"${whole}" is ambiguous: write ${integer}.${fraction} or ` +
      `${integer}${fraction}`);
  }
  const written = `${integer || '0'}.${fraction || '0'}${exponent ? `e${exponent}` : ''}`;
  return {value: Number(written), end: at + whole.length};
}

const sums = {'+': (a, b) => a + b, '-': (a, b) => a - b};
const products = {'*': (a, b) => a * b, '/': (a, b) => a / b};

// A recursive descent over sums of products of signed numbers and
// parenthesised sums, the usual precedence, left to right.
class Reader {
  constructor(text) {
    this.text = text.replace(/−/g, '-');
    this.at = 0;
    this.operators = 0;
  }

  skipSpaces() {
    while (this.text[this.at] === ' ') this.at += 1;
  }

  peek() {
    this.skipSpaces();
    return this.text[this.at];
  }

  sum() {
    return this.chain(sums, () => this.product());
  }

  product() {
    return this.chain(products, () => this.signed());
  }

  // Operands joined by the operators given, worked out left to right.
  chain(operators, operand) {
    let value = operand();
    for (let c = this.peek(); Object.hasOwn(operators, c ?? ''); c = this.peek()) {
      this.at += 1;
      this.operators += 1;
      value = operators[c](value, operand());
    }
    return value;
  }

  signed() {
    const c = this.peek();
    if (c === '-' || c === '+') {
      this.at += 1;
      const value = this.signed();
      return c === '-' ? -value : value;
    }
    if (c === '(') {
      this.at += 1;
      this.operators += 1;
      const value = this.sum();
      if (this.peek() !== ')') throw new Error('a "(" is not closed');
      this.at += 1;
      return value;
    }
    const number = numberAt(this.text, this.at);
    if (number === null) throw new Error('not a number');
    this.at = number.end;
    return number.value;
  }
}

// {value} for a text that is a number (or a sum of them), {error} for one
// that is not; an empty text is neither, and is null.
export function readNumber(text) {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const reader = new Reader(trimmed);
  let value;
  try {
    value = reader.sum();
    if (reader.peek() !== undefined) throw new Error('not a number');
  } catch (error) {
    return {error: error.message === 'not a number'
      ? `"${trimmed}" is not a number` : error.message};
  }
  if (!Number.isFinite(value)) return {error: `"${trimmed}" has no finite value`};
  // Arithmetic leaves float noise (0.1 + 0.2 is 0.30000000000000004):
  // twelve digits drop it and keep every digit a 32-bit float has.
  return {value: reader.operators ? Number(value.toPrecision(12)) : value};
}
