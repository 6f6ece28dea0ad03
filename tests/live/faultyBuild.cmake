# The shader's source with one line added before the first line of its
# entry point's body, as a broken rebuild would have it: FAULT "trap" (an
# illegal instruction, SIGILL) or "loop" (a loop that never ends).
#
#   cmake -DSOURCE=rampReflection.cpp -DOUTPUT=file.cpp -DFAULT=trap|loop -P faultyBuild.cmake
file(READ ${SOURCE} text)
set(body "  // With a ghost offset of 0 the parameter reads call nothing and see only")
string(FIND "${text}" "${body}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE}: the entry point's body no longer starts as this script expects")
endif()
if(FAULT STREQUAL "trap")
  set(line "  __builtin_trap();")
elseif(FAULT STREQUAL "loop")
  set(line "  for (;;) __asm__ volatile(\"\");")
else()
  message(FATAL_ERROR "FAULT must be trap or loop, not ${FAULT}")
endif()
string(REPLACE "${body}" "${line}\n${body}" text "${text}")
file(WRITE ${OUTPUT} "${text}")
