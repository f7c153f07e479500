// The elementary functions of the Float primitives, computed with SSE2 double arithmetic and
// integer operations only, so that every build answers the same bits (the Windows runtime library
// computes them with x87 instructions, sin with a 66-bit pi). Errors stay below one unit in the
// last place.
#pragma once

namespace floatfn {

double sine(double x);
double arcTangent(double x);
double naturalLog(double x);
double exponential(double x);

}  // namespace floatfn
