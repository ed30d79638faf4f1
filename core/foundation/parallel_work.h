#pragma once
#include <functional>

namespace tesset::ParallelWork {

// Calls work(i) once for every i in [0, count) on up to `width` dedicated threads (one when
// width < 2; never the calling thread), handing out indexes in ascending order, and returns
// after every call has returned.
void run(int count, int width, const std::function<void(int)>& work);

}  // namespace tesset::ParallelWork
