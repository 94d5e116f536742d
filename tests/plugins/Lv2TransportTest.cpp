// The built NEMRO Reader LV2 hosted through lilv as jalv hosts it: the host says where its
// rolling transport is once, with a time:Position object when it starts, and then sends
// nothing more while it rolls. The Reader must keep hearing a playing transport and publish
// its spectral (ERB) frames, as it does under a host that reports the position every block.

#include "SegmentBytes.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#ifndef NEMRO_ARTEFACTS_READER
#error "NEMRO_ARTEFACTS_READER must name the Reader's build folder"
#endif

namespace
{
// The one sample rate of the test: it goes to lilv_plugin_instantiate and to the sampleRate
// option, sets the time of each sine sample, and fixes how many blocks make 4 s.
constexpr double kRate = 48000.0;
// Frames per lilv_instance_run call. It is also advertised as maxBlockLength, so no run exceeds
// what the plug-in was told, and every audio buffer is sized to it.
constexpr std::uint32_t kBlock = 512;
// Read at the end from slot 0, which the test expects the Reader to own.
constexpr std::size_t kSlotErbHead = 784;   // std::uint64_t: ERB frames published so far

// The host's URID map.
struct UridMap
{
    // Returns the id already given to `uri`, or gives it the next one. Ids start at 1, so 0 is
    // never handed out: the first URI mapped gets 1, the second 2, and mapping a URI twice returns
    // the same id.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*>(handle)->ids;
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        const auto id = static_cast<LV2_URID>(ids.size() + 1);
        ids.emplace(uri, id);
        return id;
    }
    std::map<std::string, LV2_URID> ids;
    // The feature's handle is `this`, so a UridMap must stay where it was built while the plug-in
    // holds the feature; a copy would still point at the original.
    LV2_URID_Map feature { this, &UridMap::map };
};

// An atom sequence buffer for one port, 8-byte aligned.
struct AtomBuffer
{
    // Rounds up to whole 64-bit words, which gives the 8-byte alignment atoms need: 8192 bytes
    // make 1024 zeroed words.
    explicit AtomBuffer(std::size_t bytes) : words((bytes + 7) / 8, 0) {}
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(words.data()); }
    std::uint32_t capacity() const { return static_cast<std::uint32_t>(words.size() * 8); }
    std::vector<std::uint64_t> words;
};

struct Segment
{
    Segment() : name("/nemro_lv2_transport_" + std::to_string(::getpid()))
    {
        ::shm_unlink(name.c_str());
        ::setenv("NEMRO_SHARED_MEMORY_NAME", name.c_str(), 1);
    }
    ~Segment() { ::shm_unlink(name.c_str()); }
    std::string name;
};
} // namespace

TEST(Lv2Transport, AReaderHearsARollingTransportTheHostReportedOnceAndPublishesFrames)
{
    Segment segment;
    UridMap urids;
    const LV2_URID atomInt = UridMap::map(&urids, LV2_ATOM__Int);
    const LV2_URID atomFloat = UridMap::map(&urids, LV2_ATOM__Float);
    // The options point at these locals, so they must outlive the instance.
    std::int32_t maxBlock = static_cast<std::int32_t>(kBlock), minBlock = 1;
    float rate = static_cast<float>(kRate);
    // The entry with key 0 and null value ends the list.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock, atomInt, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__minBlockLength), sizeof minBlock, atomInt, &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_PARAMETERS__sampleRate), sizeof rate, atomFloat, &rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options) };
    // Declares that run lengths stay within the advertised minimum and maximum; this feature
    // carries no data.
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // lilv reads features up to the null entry.
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvWorld* world = lilv_world_new();
    const std::string bundle = "file://" NEMRO_ARTEFACTS_READER "/LV2/NEMRO_Reader.lv2/";
    LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);
    LilvNode* pluginUri = lilv_new_uri(world, "https://nemro.audio/plugins/nemro-reader");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
    ASSERT_NE(plugin, nullptr) << bundle;
    // The Segment above has already set NEMRO_SHARED_MEMORY_NAME, so the Reader opens the test's
    // segment, not the real one.
    LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, features);
    ASSERT_NE(instance, nullptr);

    // Ports: audio in and out, the atom ports, and a value for every control port.
    LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<std::vector<float>> audio(ports);
    std::vector<float> controls(ports, 0.0f);
    AtomBuffer atomIn(8192), atomOut(8192);
    std::vector<std::vector<float>*> inputs;
    AtomBuffer* atomInput = nullptr;
    for (std::uint32_t i = 0; i < ports; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, audioClass))
        {
            audio[i].assign(kBlock, 0.0f);
            lilv_instance_connect_port(instance, i, audio[i].data());
            if (input)
                inputs.push_back(&audio[i]);
        }
        else if (lilv_port_is_a(plugin, port, atomClass))
        {
            AtomBuffer& buffer = input ? atomIn : atomOut;
            lilv_instance_connect_port(instance, i, buffer.sequence());
            if (input)
                atomInput = &buffer;
        }
        else
        {
            LilvNode* fallback = nullptr;
            // Only the default is asked for. A port without a float default stays at 0.0f.
            lilv_port_get_range(plugin, port, &fallback, nullptr, nullptr);
            if (fallback != nullptr && lilv_node_is_float(fallback))
                controls[i] = lilv_node_as_float(fallback);
            lilv_node_free(fallback);
            lilv_instance_connect_port(instance, i, &controls[i]);
        }
    }
    // The sine loop below writes inputs[0] and inputs[1], so exactly two audio inputs are
    // required.
    ASSERT_EQ(inputs.size(), 2u);
    ASSERT_NE(atomInput, nullptr);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &urids.feature);
    const LV2_URID position = UridMap::map(&urids, LV2_TIME__Position);
    const LV2_URID frame = UridMap::map(&urids, LV2_TIME__frame);
    const LV2_URID speed = UridMap::map(&urids, LV2_TIME__speed);
    const LV2_URID bpm = UridMap::map(&urids, LV2_TIME__beatsPerMinute);

    lilv_instance_activate(instance);
    std::uint64_t played = 0;
    // 4.0 * 48000 / 512 is 375 blocks.
    const int blocks = static_cast<int>(4.0 * kRate / kBlock);   // 4 s
    for (int block = 0; block < blocks; ++block)
    {
        // The input sequence: the transport's start in the first block only, as jalv sends it.
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(atomInput->words.data()), atomInput->capacity());
        LV2_Atom_Forge_Frame sequenceFrame;
        // Unit 0 leaves event times in audio frames. The sequence is rebuilt from scratch each
        // block, so the position event is seen in block 0 only, and later blocks carry an empty
        // sequence.
        lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
        if (block == 0)
        {
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_frame_time(&forge, 0);
            // Frame 0 at speed 1 and 120 bpm tells the Reader that the transport starts rolling.
            // Nothing else about the transport is sent for the rest of the test.
            lv2_atom_forge_object(&forge, &objectFrame, 0, position);
            lv2_atom_forge_key(&forge, frame);
            lv2_atom_forge_long(&forge, 0);
            lv2_atom_forge_key(&forge, speed);
            lv2_atom_forge_float(&forge, 1.0f);
            lv2_atom_forge_key(&forge, bpm);
            lv2_atom_forge_float(&forge, 120.0f);
            lv2_atom_forge_pop(&forge, &objectFrame);
        }
        lv2_atom_forge_pop(&forge, &sequenceFrame);
        // An output sequence must be handed over as empty space: type 0 and a size of the room
        // left after the atom header, here 8192 - 8 = 8184 bytes. This is reset every block
        // because the plug-in overwrites it.
        atomOut.sequence()->atom.type = 0;
        atomOut.sequence()->atom.size = atomOut.capacity() - static_cast<std::uint32_t>(sizeof(LV2_Atom));

        // `played` counts frames across blocks, so the 220 Hz left and 330 Hz right sines run on
        // without a jump at block boundaries.
        for (std::uint32_t n = 0; n < kBlock; ++n, ++played)
        {
            const double t = static_cast<double>(played) / kRate;
            (*inputs[0])[n] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 220.0 * t));
            (*inputs[1])[n] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 330.0 * t));
        }
        lilv_instance_run(instance, kBlock);
    }

    // Opened only after all runs, read-only, as another process would read it.
    SegmentBytes shared(segment.name);
    ASSERT_TRUE(shared.ok());
    // With a segment of its own, the single instance must own slot 0 and no other.
    ASSERT_EQ(shared.ownedSlots(), "0");   // the one Reader on a segment of its own
    EXPECT_GT(shared.at<std::uint64_t>(slotAt(0) + kSlotErbHead), 0u)
        << "no spectral frame was published while the transport rolled";

    // The instance is freed before the world because the plugin description it came from belongs
    // to the world.
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    for (LilvNode* node : { audioClass, atomClass, inputClass, pluginUri, bundleUri })
        lilv_node_free(node);
    lilv_world_free(world);
}
