// A value attached to a helper instance, as the server's JSON has it:
// {"attach": "cells"} in place of the value.
export function isAttached(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && 'attach' in value;
}
