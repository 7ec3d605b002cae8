#pragma once

// What the long painting session measures, shared by the engine's undo
// benchmark and the program's: the same wandering strokes of 3 to 150 samples
// across the 8000 x 8000 scene, and the process's resident size.

#include "engine/PaintingScene.hpp"
#include "gpu/MTLGeometry.hpp"
#include "graphics/CGGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace velmora::bench::session {

// The brush of the session (canvas pixels), as an artist takes it at fitted zoom.
inline constexpr double brushSize = 120;
inline constexpr unsigned seed = 20240611;

// A stroke as a hand draws one with the mouse at fitted zoom (some 7 canvas
// pixels a view point): a wandering path, in canvas points (y up).
struct StrokePath {
    std::vector<CGPoint> points;
    MTLRegion bounds;
};

inline StrokePath strokePath(std::mt19937& random, double radius) {
    std::uniform_int_distribution<int> count(3, 150);
    std::uniform_real_distribution<double> unit(0, 1);
    const int n = count(random);
    const double side = double(scene::side);
    // A mouse moved at a hand's pace: some 12 view points between samples.
    constexpr double step = 90;
    CGPoint p{400 + unit(random) * (side - 800), 400 + unit(random) * (side - 800)};
    double heading = unit(random) * 2 * M_PI;
    StrokePath path;
    double x0 = p.x, y0 = p.y, x1 = p.x, y1 = p.y;
    for (int i = 0; i < n; ++i) {
        path.points.push_back(p);
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        heading += (unit(random) - 0.5) * 0.5;
        CGPoint next{p.x + step * std::cos(heading), p.y + step * std::sin(heading)};
        // Turned back at the canvas's edges.
        if (next.x < 200 || next.x > side - 200) {
            heading = M_PI - heading;
            next.x = std::clamp(next.x, 200.0, side - 200);
        }
        if (next.y < 200 || next.y > side - 200) {
            heading = -heading;
            next.y = std::clamp(next.y, 200.0, side - 200);
        }
        p = next;
    }
    const auto lo = [&](double v) { return std::max<int64_t>(0, int64_t(v - radius)); };
    const auto hi = [&](double v) {
        return std::min<int64_t>(scene::side, int64_t(std::ceil(v + radius)));
    };
    path.bounds = {{lo(x0), lo(y0), 0}, {hi(x1) - lo(x0), hi(y1) - lo(y0), 1}};
    return path;
}

// The resident set and its peak since the last reset, in bytes.
struct Resident {
    double now = 0, peak = 0;
};

inline Resident resident() {
    std::ifstream status("/proc/self/status");
    Resident r;
    for (std::string line; std::getline(status, line);) {
        const auto kib = [&] { return 1024.0 * std::atof(line.c_str() + line.find(':') + 1); };
        if (line.starts_with("VmRSS:")) {
            r.now = kib();
        } else if (line.starts_with("VmHWM:")) {
            r.peak = kib();
        }
    }
    return r;
}

inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace velmora::bench::session
