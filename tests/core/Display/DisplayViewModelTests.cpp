/*
 * Exercises the model that maps canvas points to framebuffer points: resetting and fitting,
 * clamped zoom, rotation, panning, and the snapping of zoom to 1 and of angles to right angles
 * while a gesture runs. Each test drives the model through resetTransform, restoreTransform,
 * magnify, rotate and pan, then reads the zoom and angle back from the transform. A listener added
 * in SetUp records every zoom and rotation report, so tests can check that reports match what is
 * shown. Snapped state shows in snappedScaler and snappedRotater until a call with the end flag
 * set, the last argument true, makes it permanent.
 */
#include "Display/DisplayViewModel.hpp"
#include "Extensions/CGAffineTransformExtensions.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Records each delegate report in order; a zoom is written with std::to_string, so 2.0 appears as
// "zoom 2.000000".
struct Listener : DisplayViewModelDelegate {
    void displayViewModelDidUpdateZoom(DisplayViewModel&, CGFloat zoom) override {
        calls.push_back("zoom " + std::to_string(zoom));
        zooms.push_back(zoom);
    }
    void displayViewModelDidUpdateRotation(DisplayViewModel&, CGFloat rotation) override {
        calls.push_back("rotation");
        rotations.push_back(rotation);
    }
    std::vector<std::string> calls;
    std::vector<CGFloat> zooms, rotations;
};

// The zoom is read as the horizontal scale of the current transform, and the angle as its rotation
// in degrees.
CGFloat zoomOf(const DisplayViewModel& m) {
    return scaling(m.transform()).dx;
}
CGFloat angleOf(const DisplayViewModel& m) {
    return rotationInDegrees(m.transform());
}

class DisplayViewModelTest : public ::testing::Test {
protected:
    // The listener is added to the model's delegates before every test, so each report the model
    // makes is captured.
    void SetUp() override { model.delegates += listener; }
    DisplayViewModel model;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    // Gesture anchor used by most tests.
    const CGPoint centre{50, 25};
};

TEST_F(DisplayViewModelTest, StartsAtIdentityWithMaxZoom120) {
    DisplayViewModel fresh;
    EXPECT_TRUE(fresh.transform().isIdentity());
    EXPECT_EQ(fresh.maxZoom, 120.0);
    EXPECT_FALSE(fresh.snappedScaler().has_value());
    EXPECT_FALSE(fresh.snappedRotater().has_value());
}

TEST_F(DisplayViewModelTest, ResetCentresOrFitsTheCanvas) {
    // Without fitting, the canvas is only centred: (2000 − 1000) / 2 = 500 and (2000 − 500) / 2 =
    // 750. The returned value is the transform from before the reset, here identity.
    const auto old = model.resetTransform({2000, 2000}, {1000, 500}, false);
    EXPECT_TRUE(old.isIdentity());
    EXPECT_EQ(model.transform(), CGAffineTransform::makeTranslation(500, 750));

    // Fitting returns the previous centring translation and shows the canvas at 1.9, below the
    // 2000 / 1000 width ratio, with the canvas middle (500,250) landing on the framebuffer middle
    // (1000,1000).
    const auto centred = model.resetTransform({2000, 2000}, {1000, 500}, true);
    EXPECT_EQ(centred, CGAffineTransform::makeTranslation(500, 750));
    EXPECT_NEAR(zoomOf(model), 1.9, 1e-12);
    const CGPoint mid = model.transform().apply(CGPoint{500, 250});
    EXPECT_NEAR(mid.x, 1000, 1e-9);
    EXPECT_NEAR(mid.y, 1000, 1e-9);

    model.restoreTransform(centred);
    EXPECT_EQ(model.transform(), CGAffineTransform::makeTranslation(500, 750));
}

TEST_F(DisplayViewModelTest, FitIntoAnEmptyFramebufferKeepsAnInvertibleTransform) {
    // Zero-width, zero-area and tiny framebuffers against an 8000-square canvas: the fitted zoom
    // must not fall below minZoom, and the inverse must give finite points.
    for (const CGSize fb : {CGSize{0, 0}, CGSize{0, 500}, CGSize{3, 2}}) {
        model.resetTransform(fb, {8000, 8000}, true);
        EXPECT_GE(zoomOf(model), DisplayViewModel::minZoom) << fb.width;
        const CGPoint back = model.transform().inverted().apply(CGPoint{1, 1});
        EXPECT_TRUE(std::isfinite(back.x) && std::isfinite(back.y));
    }
}

TEST_F(DisplayViewModelTest, MagnifyStopsAtMaxZoomAndMinZoom) {
    // 100 × 2 would be 200 and is held at maxZoom 120; below, 0.02 × 0.1 = 0.002 is raised to
    // minZoom.
    model.restoreTransform(CGAffineTransform::makeScale(100, 100));
    model.magnify(2.0, centre, true);
    EXPECT_NEAR(zoomOf(model), 120.0, 1e-9);
    model.restoreTransform(CGAffineTransform::makeScale(0.02, 0.02));
    model.magnify(0.1, centre, true);
    EXPECT_NEAR(zoomOf(model), DisplayViewModel::minZoom, 1e-12);
}

TEST_F(DisplayViewModelTest, MeaninglessFactorsAndAnglesAreIgnored) {
    model.restoreTransform(CGAffineTransform::makeScale(2, 2));
    listener->calls.clear();
    // Each bad factor also yields a bad angle and pan: 0 gives a NaN angle and a 0·∞ = NaN pan, −1
    // gives −∞, NaN stays NaN and ∞ gives ∞. None may change the transform or reach the listener,
    // and a NaN anchor is rejected as well.
    for (const CGFloat f : std::vector<CGFloat>{0.0, -1.0, NAN, INFINITY}) {
        model.magnify(f, centre, false);
        model.magnify(f, centre, true);
        model.rotate(f == 0.0 ? NAN : f * INFINITY, centre, true);
        model.pan({f * INFINITY, 1});
    }
    model.magnify(2.0, {NAN, 1}, true);
    EXPECT_EQ(model.transform(), CGAffineTransform::makeScale(2, 2));
    EXPECT_TRUE(listener->calls.empty());
}

TEST_F(DisplayViewModelTest, ZoomSnapsToOneWithinFivePercent) {
    struct Case {
        CGFloat factor;
        CGFloat shown;
    };
    // The snap band is strict: 1.04 and 0.96 show as 1, while 1.05 and 0.95, exactly 5 percent
    // away, stay as they are.
    for (const Case c :
         {Case{1.04, 1.0}, Case{0.96, 1.0}, Case{1.05, 1.05}, Case{0.95, 0.95}, Case{1.2, 1.2}}) {
        model.restoreTransform(CGAffineTransform::identity());
        model.magnify(c.factor, centre, false);
        EXPECT_NEAR(zoomOf(model), c.shown, 1e-12) << c.factor;
        // A factor of 1 with the end flag only ends the gesture; the snapped value must be kept,
        // not the raw one.
        model.magnify(1.0, centre, true);
        EXPECT_NEAR(zoomOf(model), c.shown, 1e-12) << c.factor;
        EXPECT_FALSE(model.snappedScaler().has_value());
        // Storing the transform read back proves the snap is in the stored transform and not only
        // in what is reported.
        model.restoreTransform(model.transform());
        EXPECT_NEAR(zoomOf(model), c.shown, 1e-12) << "stored, not only shown: " << c.factor;
    }
}

TEST_F(DisplayViewModelTest, OneCallWithGestureEndSnapsAndFixes) {
    model.restoreTransform(CGAffineTransform::makeScale(0.72, 0.72));
    // 0.72 × √2 ≈ 1.018 lies inside the band, so one ending call both snaps and commits, leaving
    // exactly 1.
    model.magnify(std::sqrt(2.0), centre, true);
    EXPECT_EQ(zoomOf(model), 1.0);
    EXPECT_FALSE(model.snappedScaler().has_value());
}

TEST_F(DisplayViewModelTest, RotationSnapsToRightAnglesWithinThreeDegrees) {
    struct Case {
        CGFloat degrees;
        CGFloat shown;
    };
    // 92.5 → 90, −2.9 → 0 and 178 → 180 snap; 87 and 3.0 lie exactly 3 degrees off and stay, so
    // this band is strict too. std::remainder compares angles modulo 360.
    for (const Case c : {Case{92.5, 90}, Case{87, 87}, Case{-2.9, 0}, Case{178, 180},
                         Case{3.0, 3.0}, Case{45, 45}}) {
        model.restoreTransform(CGAffineTransform::identity());
        model.rotate(c.degrees, centre, false);
        EXPECT_NEAR(std::remainder(angleOf(model) - c.shown, 360.0), 0, 1e-9) << c.degrees;
        model.rotate(0, centre, true);
        EXPECT_NEAR(std::remainder(angleOf(model) - c.shown, 360.0), 0, 1e-9) << c.degrees;
        EXPECT_FALSE(model.snappedRotater().has_value());
    }
}

TEST_F(DisplayViewModelTest, SnapKeepsThePointUnderTheGesture) {
    // Both steps snap, 1.03 to zoom 1 and 2 degrees to 0, and the snap is made about the gesture
    // point, so centre still maps where it did.
    model.restoreTransform(CGAffineTransform::makeTranslation(7, 3));
    const CGPoint before = model.transform().apply(centre);
    model.magnify(1.03, centre, false);
    model.rotate(2.0, centre, false);
    const CGPoint after = model.transform().apply(centre);
    EXPECT_NEAR(after.x, before.x, 1e-9);
    EXPECT_NEAR(after.y, before.y, 1e-9);
}

TEST_F(DisplayViewModelTest, PanMovesTheCanvasRightAndDownOnScreenAtAnyZoomAndRotation) {
    for (const CGFloat zoom : {0.25, 1.0, 3.0}) {
        for (const CGFloat degrees : {0.0, 30.0, 90.0, 200.0}) {
            model.restoreTransform(CGAffineTransform::makeTranslation(40, -12));
            // Ended gestures start from zoom 1 and angle 0, so this pair sets the zoom and angle
            // outright.
            model.magnify(zoom, centre, true);
            model.rotate(degrees, centre, true);
            const CGPoint p0 = model.transform().apply(CGPoint{3, 4});
            // A pan of (10,5) moves every canvas point by +10 in x and −5 in y of the transform's
            // output at every zoom and angle, so the pan is in output units with y opposite to the
            // output's y.
            model.pan({10, 5});
            const CGPoint p1 = model.transform().apply(CGPoint{3, 4});
            EXPECT_NEAR(p1.x - p0.x, 10, 1e-9) << zoom << " " << degrees;
            EXPECT_NEAR(p1.y - p0.y, -5, 1e-9) << zoom << " " << degrees;
        }
    }
}

TEST_F(DisplayViewModelTest, DelegatesHearOnlyWhatChangesOnScreen) {
    // Panning changes neither zoom nor angle, so nothing is reported.
    model.pan({3, 4});
    EXPECT_TRUE(listener->calls.empty());
    model.magnify(2.0, centre, false);
    model.rotate(30, centre, false);
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"zoom 2.000000", "rotation"}));
    EXPECT_NEAR(listener->rotations.back(), 30, 1e-9);
    listener->calls.clear();
    model.rotate(0, centre, true);
    model.magnify(1.0, centre, true);
    EXPECT_TRUE(listener->calls.empty()) << "ending a gesture without a snap changes nothing";
}

TEST_F(DisplayViewModelTest, ReportedZoomIsTheZoomShown) {
    // Factors multiply: 1.02, then 1.03 / 1.02 makes 1.03, still in the band, then 1.2 / 1.03
    // makes 1.2, the first zoom actually shown and the only one reported, equal to the transform's
    // zoom with no tolerance.
    model.magnify(1.02, centre, false);
    EXPECT_TRUE(listener->calls.empty()) << "snapped: still shown at 1";
    model.magnify(1.03 / 1.02, centre, false);
    EXPECT_TRUE(listener->calls.empty());
    model.magnify(1.2 / 1.03, centre, false);
    ASSERT_EQ(listener->zooms.size(), 1u);
    EXPECT_NEAR(listener->zooms[0], 1.2, 1e-12);
    EXPECT_NEAR(listener->zooms[0], zoomOf(model), 0);
    model.magnify(1.0, centre, true);
    EXPECT_EQ(listener->zooms.size(), 1u) << "the end of the gesture changes nothing shown";
}

TEST_F(DisplayViewModelTest, GestureEndingDuringTheOtherFoldsWithoutMovingTheCanvas) {
    for (const bool magnifyEndsFirst : {true, false}) {
        model.restoreTransform(CGAffineTransform::makeTranslation(5, 5));
        // Zoom 1.02 about (10,10) snaps to 1 and 91.5 degrees about (30,20) snaps to 90, so both
        // gestures hold snapped state at once.
        model.magnify(1.02, {10, 10}, false);
        model.rotate(91.5, {30, 20}, false);
        const auto shown = model.transform();
        listener->calls.clear();
        if (magnifyEndsFirst) {
            model.magnify(1.0, {10, 10}, true);
            EXPECT_FALSE(model.snappedScaler().has_value());
            EXPECT_TRUE(model.snappedRotater().has_value()) << "the rotation goes on";
        } else {
            model.rotate(0, {30, 20}, true);
            EXPECT_FALSE(model.snappedRotater().has_value());
        }
        const auto after = model.transform();
        // Two canvas points must land where they were shown, so ending one gesture only makes its
        // own snap permanent.
        for (const CGPoint p : {CGPoint{0, 0}, CGPoint{100, 50}}) {
            EXPECT_NEAR(after.apply(p).x, shown.apply(p).x, 1e-9) << magnifyEndsFirst;
            EXPECT_NEAR(after.apply(p).y, shown.apply(p).y, 1e-9) << magnifyEndsFirst;
        }
        EXPECT_TRUE(listener->calls.empty());
        // The other gesture's end must not turn the canvas a second time.
        if (magnifyEndsFirst) {
            model.rotate(0, {30, 20}, true);
        } else {
            model.magnify(1.0, {10, 10}, true);
        }
        EXPECT_NEAR(angleOf(model), 90, 1e-9) << magnifyEndsFirst;
        EXPECT_NEAR(zoomOf(model), 1, 1e-12) << magnifyEndsFirst;
        EXPECT_FALSE(model.snappedScaler().has_value() || model.snappedRotater().has_value());
    }
}

TEST_F(DisplayViewModelTest, ReleasedListenerIsNotCalled) {
    // The fixture's pointer to the listener is cleared before a zoom that would otherwise be
    // reported; the zoom must still be applied.
    listener = nullptr;
    model.magnify(2.0, centre, true);
    EXPECT_NEAR(zoomOf(model), 2.0, 1e-12);
}

} // namespace
