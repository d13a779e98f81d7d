// Whole messages, ours against the generated classes: a seeded mix of the traffic the wrist sees
// most, each encoded and decoded into a fresh object.
#include "benches.h"

#include "../bench_timing.h"

#include <FLMessages/message.h>
#include <FLMessages/names.h>

#include "wire.pb.h"

#include <cstdio>
#include <random>

namespace wire_bench {

namespace {

using fl::Bytes;

fl::FLArgument tagged(int32_t tag) {
    fl::FLArgument argument;
    argument.setTag(tag);
    return argument;
}

// Draws one message of the mix. pick runs from 0 to 99, and the thresholds give 60% tiles, 15%
// locations, 10% tile requests, 10% route statuses and 5% place lookups. Every draw comes from the
// caller's generator, so adding or removing one changes all the messages after it.
fl::FLMessage mixMessage(std::mt19937_64 &random) {
    fl::FLMessage message;
    message.setSenderUUID("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    message.setSentTimestamp(788000000.0 + static_cast<double>(random() % 1000));
    const unsigned pick = random() % 100;
    if (pick < 60) {
        message.setType(fl::FETCHED_TILE);
        auto data = tagged(fl::DATA);
        // The payload is one byte value repeated, 1,024 to 32,767 bytes long. Its content has no
        // bearing on the encoding, only its length does.
        data.setDataValue(Bytes(1024 + random() % (31 * 1024), static_cast<uint8_t>(random())));
        message.addArgument(data);
        auto etag = tagged(fl::ETAG);
        etag.setStringValue("\"5d8c72a5edda8d6a\"");
        message.addArgument(etag);
        auto info = tagged(fl::USER_INFO);
        for (const char *key : {"tileSet", "version", "scale"}) {
            fl::FLStringToObjectTuple tuple;
            tuple.setKey(key);
            tuple.setIntValue(random() % 100);
            info.addStringToObjectMap(tuple);
        }
        message.addArgument(info);
    } else if (pick < 75) {
        message.setType(fl::UPDATED_LOCATION);
        fl::FLLocation l;
        l.latitude = 52.52;
        l.longitude = 13.40;
        l.horizontalAccuracy = 5;
        l.altitude = 34;
        l.verticalAccuracy = 3;
        l.speed = 1.2;
        l.speedAccuracy = 0.5;
        l.course = 90;
        l.courseAccuracy = 10;
        l.timestamp = 788000000.5;
        l.confidence = 70;
        l.lifespan = -1;
        l.type = 1;
        l.rawLatitude = 52.5201;
        l.rawLongitude = 13.4001;
        l.rawCourse = 91;
        // The fields above are assigned directly, with no setter call to record each one, so
        // presence is marked here for all of them together.
        l.setAllPresent();
        auto location = tagged(fl::DATA);
        location.setLocationValue(l);
        message.addArgument(location);
    } else if (pick < 85) {
        message.setType(fl::FETCH_TILES);
        auto requests = tagged(fl::TILE_REQUESTS);
        // Between 8 and 64 requests: 8 plus a remainder of 0 to 56.
        for (size_t n = 8 + random() % 57; n > 0; --n) {
            fl::FLTileRequest request;
            request.setTileKey(Bytes(16, static_cast<uint8_t>(random())));
            // About half of the requests carry a cached ETag, so both shapes of the submessage are
            // covered.
            if (random() % 2)
                request.setCachedETag("\"a1b2c3d4\"");
            requests.addTileRequestValue(request);
        }
        message.addArgument(requests);
        auto identifier = tagged(fl::REQUEST_IDENTIFIER);
        identifier.setStringValue("request-42");
        message.addArgument(identifier);
    } else if (pick < 95) {
        message.setType(fl::UPDATE_NAV_ROUTE_STATUS);
        auto status = tagged(fl::DIRECTIONS_ROUTE_STATUS);
        status.setDataValue(Bytes(180, 7));
        message.addArgument(status);
    } else {
        message.setType(fl::PLACE_DATA_MUID_LOOKUP);
        auto muids = tagged(fl::MUIDs);
        // One to twenty identifiers. The number of places below is drawn separately, one to five,
        // so the two lists need not match in length.
        for (size_t n = random() % 20 + 1; n > 0; --n)
            muids.addUnsignedIntListValue(random());
        message.addArgument(muids);
        auto places = tagged(fl::DATA);
        for (size_t n = random() % 5 + 1; n > 0; --n)
            places.addDataListValue(Bytes(400, 3));
        message.addArgument(places);
    }
    return message;
}

} // namespace

// Builds 2,000 messages with our classes and parses each encoding into the generated class, so
// both sides hold the same content. The timed part then encodes and decodes every message on each
// side.
void wholeMessages() {
    std::mt19937_64 random(11);
    std::vector<fl::FLMessage> ours;
    std::vector<fl_oracle::FLMessage> theirs;
    size_t bytes = 0;
    for (int i = 0; i < 2000; ++i) {
        ours.push_back(mixMessage(random));
        const Bytes encoded = ours.back().data();
        bytes += encoded.size();
        theirs.emplace_back().ParseFromArray(encoded.data(), static_cast<int>(encoded.size()));
        // The generated class has to re-encode to exactly the bytes we produced. This checks our
        // encoder, field order included, and lets a single byte total stand for both sides.
        if (theirs.back().SerializeAsString() != std::string(encoded.begin(), encoded.end())) {
            std::printf("bench fl_wire: the two encodings differ\n");
            return;
        }
    }
    // The argument counts go into a volatile so that the decoding cannot be optimized away.
    volatile size_t sink = 0;
    const double oursSeconds = bench::bestSecondsOf(7, [&] {
        for (const fl::FLMessage &message : ours) {
            const Bytes encoded = message.data();
            // A new object per message, matching the generated side, where decoded is declared
            // inside the loop; neither side gains from reusing storage left by an earlier message.
            auto decoded = protobuf::ProtoMessage::fromData<fl::FLMessage>(encoded);
            sink = sink + decoded->argumentsCount();
        }
    });
    const double theirsSeconds = bench::bestSecondsOf(7, [&] {
        for (const fl_oracle::FLMessage &message : theirs) {
            const std::string encoded = message.SerializeAsString();
            fl_oracle::FLMessage decoded;
            decoded.ParseFromString(encoded);
            sink = sink + static_cast<size_t>(decoded.argument_size());
        }
    });
    // The encoded size is counted once per pass, though each pass both encodes and decodes it.
    // codedStream doubles its figure, so the MB/s of the two benches are not on the same scale.
    const double megabytes = static_cast<double>(bytes) / 1e6;
    std::printf("bench fl_wire: ratio %.2f (ours %.0f MB/s, generated %.0f MB/s)\n",
                theirsSeconds / oursSeconds, megabytes / oursSeconds, megabytes / theirsSeconds);
}

} // namespace wire_bench
