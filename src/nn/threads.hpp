// How many threads the engine works with: the layout every oneDNN primitive is built for, and
// the count one run gets from the cores that are free at its start.
#pragma once

namespace tavrel::nn {

// The thread count every plan's oneDNN primitives are laid out for, the same for every plan of
// the process: oneDNN chooses its blocking, and with it the order of its sums, by the count
// current when a primitive is made, so plans laid out for different counts would differ in the
// last bits. Runs with fewer threads use the same primitives.
int layout_threads();

}  // namespace tavrel::nn
