// The reset of the seams of the thumbnail additions (see GlancerThumbnailing/testing.h).
#include <GlancerThumbnailing/testing.h>

#include <GlancerThumbnailing/thumbnail_addition.h>

#include <testing/seams.h>

namespace GlancerThumbnailing::testkit {

void reset() { GLNThumbnailAddition::resetForTests(); }

bool registerSeams() { return testing_support::seams::registerReset("GlancerThumbnailing", &reset); }

} // namespace GlancerThumbnailing::testkit
