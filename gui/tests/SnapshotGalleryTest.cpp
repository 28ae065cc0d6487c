// Writes a PNG of every view into $VORN_GUI_SNAPSHOT_DIR when it is set, for a
// look by eye; does nothing otherwise.
#include "BiquadCascadeComponent.h"
#include "GuiTestSupport.h"
#include "HLShelfComponent.h"
#include "ImpulseResponseComponent.h"
#include "SpatialisationPlaneComponent.h"

namespace {
// The ASSERT macros return from this helper alone, so a picture that can't be written fails the
// test but the caller still goes on to the next one.
void save(juce::Component& c, const juce::File& dir, const char* name)
{
    auto const img = guitest::snapshot(c);
    auto file = dir.getChildFile(name);
    // FileOutputStream appends to a file that exists, so without the delete a second run would
    // leave the old picture at the front of the file.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(img, out));
}
}  // namespace

TEST(SnapshotGallery, WritesEveryViewWhenAsked)
{
    auto const dirName = juce::SystemStats::getEnvironmentVariable("VORN_GUI_SNAPSHOT_DIR", {});
    if (dirName.isEmpty())
        GTEST_SKIP() << "set VORN_GUI_SNAPSHOT_DIR to write the pictures";
    // getChildFile returns an absolute path unchanged and resolves a relative one against the
    // working directory, so the variable may hold either.
    juce::File dir(juce::File::getCurrentWorkingDirectory().getChildFile(dirName));
    dir.createDirectory();

    SpatialisationPlaneComponent plane(3, 5, 400);
    plane.SetSpeakersEditable(true);
    plane.ShowSpeakersHull(true);
    plane.ShowSpeakersTriangulation(true);
    plane.ShowShoeBox(true);
    plane.ShowImageSources(true);
    plane.SetShoeBoxCorners(Vorn::CartesianVector(-1.5f, 1.5f, 0), Vorn::CartesianVector(1.5f, -1.2f, 0));
    plane.SetNumAreas(1);
    plane.SetArea(0, std::vector<Vorn::CartesianVector>{{-0.9f, -0.2f, 0}, {-0.2f, -0.2f, 0}, {-0.5f, -0.9f, 0}});
    plane.SetAreaName(0, "zone");
    plane.ShowAreas(true);
    plane.SetSourceColor(1, "red");
    plane.SetListenerYaw(30, false, false);
    plane.pressAt(200, 21, juce::ModifierKeys());
    save(plane, dir, "sceneview_top.png");
    // Only the view plane changes between the two pictures, so both show the same room, area,
    // colours and listener yaw.
    plane.SetXZPlane(true);
    save(plane, dir, "sceneview_front.png");

    BiquadCascadeComponent cascade(3, 0);
    guitest::setPeakAndHighShelf(cascade);
    // Delivers the messages that the new parameters may have posted, so the picture is taken after
    // them rather than before.
    guitest::pumpMessages(60);
    save(cascade, dir, "biquad_cascade.png");

    HLShelfComponent shelf("shelf");
    shelf.SetParameters(Vorn::HLShelfParameters(0, 9, -3, -12, 250, 4000), true, true);
    shelf.responseCurve->setHandlesShownForSnapshot(true);
    save(shelf, dir, "hlshelf.png");

    ImpulseResponseComponent ir(8);
    ir.SetEarlyStart(10);
    ir.SetEarlyEnd(40);
    ir.SetClusterStart(45);
    ir.SetClusterEnd(100);
    save(ir, dir, "impulse_response.png");
}
