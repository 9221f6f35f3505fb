# Installs what is missing and builds the Release tree in $BUILD_DIR (default
# build).  Sourced by the demo and test commands, which go on with $build.
bash scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"
