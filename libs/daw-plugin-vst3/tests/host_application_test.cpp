/*
 * Exercises the objects the host hands to plug-ins: the host context, the messages and attribute
 * lists made through it, and its answers about supported interfaces. Calls go through the binary
 * interface with raw ids and out-pointers, as a plug-in would make them, and returned references
 * are adopted or released by hand. The attribute list is also tested directly through a fixture,
 * for replacement between kinds, string room in bytes and copying of binaries. Much of the
 * checking concerns refusals: which code comes back, and whether the caller's buffer or pointer
 * was touched.
 */
#include "daw/plugin_vst3/host_application.hpp"
#include "daw/plugin_vst3/host_attribute_list.hpp"
#include "daw/plugin_vst3/host_message.hpp"
#include "daw/plugin_vst3/abi/component.hpp"
#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/abi/plug_view.hpp"
#include "daw/plugin_vst3/abi/processor.hpp"
#include "daw/plugin_vst3/abi/stream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_vst3::HostApplication;
using daw::plugin_vst3::make_vst_object;
using daw::plugin_vst3::VstRef;

// Makes an object through the host context as a plug-in does.
template <class I>
VstRef<I> create_through(abi::IHostApplication& host, const abi::Uid& cid, const abi::Uid& iid,
                         abi::tresult expected = abi::kResultOk) {
    abi::TUID cid_bytes, iid_bytes;
    std::memcpy(cid_bytes, cid.data(), 16);
    std::memcpy(iid_bytes, iid.data(), 16);
    // Starts as a non-null dummy, so the null check after a refusal proves that createInstance
    // cleared the pointer itself.
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(host.createInstance(cid_bytes, iid_bytes, &obj), expected);
    if (expected != abi::kResultOk) {
        EXPECT_EQ(obj, nullptr);
        return {};
    }
    // createInstance returns a reference that the caller owns. Adopting it adds no second one, so
    // the object is released when the VstRef goes.
    return VstRef<I>::adopt(static_cast<I*>(obj));
}

TEST(HostApplication, NamesTheHostAndRefusesANullBuffer) {
    auto host = make_vst_object<HostApplication>();
    abi::String128 name;
    // The filler makes writes past the end visible. The name has 15 characters, so its zero is at
    // index 15 and index 16 must still hold the filler.
    std::fill(std::begin(name), std::end(name), u'#');
    ASSERT_EQ(host->getName(name), abi::kResultOk);
    EXPECT_EQ(std::u16string(name), u"DAW Plugin Host");
    EXPECT_EQ(name[15], u'\0');
    EXPECT_EQ(name[16], u'#') << "nothing beyond the terminating zero";
    EXPECT_EQ(host->getName(nullptr), abi::kInvalidArgument);
}

TEST(HostApplication, MakesMessagesAndAttributeListsOnlyWhenClassAndInterfaceAgree) {
    auto host = make_vst_object<HostApplication>();
    EXPECT_TRUE(create_through<abi::IMessage>(*host, abi::IMessage::iid, abi::IMessage::iid));
    EXPECT_TRUE(create_through<abi::IAttributeList>(*host, abi::IAttributeList::iid, abi::IAttributeList::iid));
    // The class is known but the interface belongs to another one. The next call has a matching
    // pair, but of a class the host does not make.
    create_through<abi::IMessage>(*host, abi::IMessage::iid, abi::IAttributeList::iid, abi::kNoInterface);
    create_through<abi::IMessage>(*host, abi::IBStream::iid, abi::IBStream::iid, abi::kNoInterface);
    abi::TUID cid{};
    void* obj = nullptr;
    EXPECT_EQ(host->createInstance(nullptr, cid, &obj), abi::kInvalidArgument);
    EXPECT_EQ(host->createInstance(cid, cid, nullptr), abi::kInvalidArgument);
}

TEST(HostApplication, AnswersItsInterfaceAndFUnknownOnly) {
    auto host = make_vst_object<HostApplication>();
    void* obj = nullptr;
    // A successful query adds a reference, which is why each one here is followed by a release or
    // an adopt.
    EXPECT_EQ(host->queryInterface(abi::IHostApplication::iid.data(), &obj), abi::kResultOk);
    EXPECT_EQ(obj, static_cast<abi::IHostApplication*>(host.get()));
    static_cast<abi::FUnknown*>(obj)->release();
    EXPECT_EQ(host->queryInterface(abi::FUnknown::iid.data(), &obj), abi::kResultOk);
    static_cast<abi::FUnknown*>(obj)->release();
    // obj still holds the pointer from the query before, so the null below shows that a failed
    // query clears it.
    EXPECT_EQ(host->queryInterface(abi::IMessage::iid.data(), &obj), abi::kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

TEST(HostApplication, SaysWhichPlugInInterfacesTheHostUses) {
    auto host = make_vst_object<HostApplication>();
    void* obj = nullptr;
    ASSERT_EQ(host->queryInterface(abi::IPlugInterfaceSupport::iid.data(), &obj), abi::kResultOk);
    auto support = VstRef<abi::IPlugInterfaceSupport>::adopt(static_cast<abi::IPlugInterfaceSupport*>(obj));
    for (const abi::Uid& used : {abi::IComponent::iid, abi::IAudioProcessor::iid, abi::IEditController::iid,
                                 abi::IConnectionPoint::iid, abi::IMidiMapping::iid, abi::IPlugView::iid}) {
        EXPECT_EQ(support->isPlugInterfaceSupported(used.data()), abi::kResultTrue);
    }
    // Interfaces of the host's own side, and ones it never calls, are not.
    for (const abi::Uid& unused : {abi::IMessage::iid, abi::IHostApplication::iid, abi::IBStream::iid}) {
        EXPECT_EQ(support->isPlugInterfaceSupported(unused.data()), abi::kResultFalse);
    }
    // A null id gets the plain answer no, not an argument error.
    EXPECT_EQ(support->isPlugInterfaceSupported(nullptr), abi::kResultFalse);
}

TEST(HostMessage, KeepsACopyOfItsIdAndOwnsItsAttributes) {
    auto host = make_vst_object<HostApplication>();
    auto message = create_through<abi::IMessage>(*host, abi::IMessage::iid, abi::IMessage::iid);
    EXPECT_STREQ(message->getMessageID(), "");
    {
        // The caller's string is changed and then destroyed before the id is read again, so a
        // message that kept the pointer would fail here.
        std::string id = "greeting";
        message->setMessageID(id.c_str());
        id = "changed";
    }
    EXPECT_STREQ(message->getMessageID(), "greeting");
    // Null is accepted and resets the id to the empty string.
    message->setMessageID(nullptr);
    EXPECT_STREQ(message->getMessageID(), "");

    abi::IAttributeList* attributes = message->getAttributes();
    ASSERT_NE(attributes, nullptr);
    // Repeated calls give the same list, so attributes set through one pointer are seen through
    // the other.
    EXPECT_EQ(attributes, message->getAttributes());
    EXPECT_EQ(attributes->setInt("n", 3), abi::kResultOk);
}

class AttributeList : public ::testing::Test {
protected:
    VstRef<daw::plugin_vst3::HostAttributeList> list = make_vst_object<daw::plugin_vst3::HostAttributeList>();
};

TEST_F(AttributeList, AValueOfOneKindReplacesAnyOtherUnderTheSameId) {
    abi::int64 integer = 0;
    double real = 0.0;
    EXPECT_EQ(list->setInt("a", 5), abi::kResultOk);
    // Kinds are not converted: an integer read as a float is reported like a missing id, with
    // kResultFalse.
    EXPECT_EQ(list->getFloat("a", &real), abi::kResultFalse);
    EXPECT_EQ(list->getInt("a", &integer), abi::kResultOk);
    EXPECT_EQ(integer, 5);
    EXPECT_EQ(list->setFloat("a", 1.5), abi::kResultOk);
    EXPECT_EQ(list->getFloat("a", &real), abi::kResultOk);
    EXPECT_EQ(real, 1.5);
    EXPECT_EQ(list->getInt("a", &integer), abi::kResultFalse);
    EXPECT_EQ(list->getInt("absent", &integer), abi::kResultFalse);

    EXPECT_EQ(list->setInt(nullptr, 1), abi::kInvalidArgument);
    // A null output pointer is an argument error even though the id exists with another kind.
    EXPECT_EQ(list->getInt("a", nullptr), abi::kInvalidArgument);
    EXPECT_EQ(list->getFloat(nullptr, &real), abi::kInvalidArgument);
    // Ids that are not UTF-8 are repaired, so both spellings meet.
    EXPECT_EQ(list->setInt("bad\xff", 9), abi::kResultOk);
    EXPECT_EQ(list->getInt("bad\xfe", &integer), abi::kResultOk);
    EXPECT_EQ(integer, 9);
}

TEST_F(AttributeList, StringsFitOnlyWithRoomForTheTerminatingZero) {
    ASSERT_EQ(list->setString("s", u"abc"), abi::kResultOk);
    struct Case {
        abi::uint32 size_in_bytes;
        abi::tresult result;
        std::u16string text;
    };
    // Sizes are in bytes and a character takes two: abc and its zero need 8. With 6 bytes the call
    // fails and leaves an empty string, not a shortened one.
    for (const Case& c : {Case{8, abi::kResultOk, u"abc"}, Case{6, abi::kResultFalse, u""}}) {
        abi::TChar buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(list->getString("s", buffer, c.size_in_bytes), c.result) << c.size_in_bytes;
        EXPECT_EQ(std::u16string(buffer), c.text) << c.size_in_bytes;
    }
    abi::TChar untouched[4] = {u'#', u'#', u'#', u'#'};
    // One byte cannot hold even the terminating zero, so the buffer is refused and left as it was.
    EXPECT_EQ(list->getString("s", untouched, 1), abi::kInvalidArgument);
    EXPECT_EQ(list->getString("s", untouched, 0), abi::kInvalidArgument);
    // A missing id leaves the buffer alone too, unlike the string that was too long for its
    // buffer.
    EXPECT_EQ(list->getString("absent", untouched, 8), abi::kResultFalse);
    EXPECT_EQ(untouched[0], u'#');
    EXPECT_EQ(list->setString("s", nullptr), abi::kInvalidArgument);

    // With no zero among the first kMaxStringUnits units the search has to stop and refuse. With
    // the last unit set to zero the same buffer is just short enough.
    std::vector<abi::TChar> unterminated(daw::plugin_vst3::HostAttributeList::kMaxStringUnits, u'x');
    EXPECT_EQ(list->setString("long", unterminated.data()), abi::kInvalidArgument);
    unterminated.back() = u'\0';
    EXPECT_EQ(list->setString("long", unterminated.data()), abi::kResultOk);
}

TEST_F(AttributeList, BinariesAreCopiedAndMayBeEmpty) {
    std::vector<std::uint8_t> bytes = {1, 2, 3};
    ASSERT_EQ(list->setBinary("b", bytes.data(), 3), abi::kResultOk);
    // Changing the source after the call shows that the list holds its own bytes: the first one is
    // read back as 1, not 9.
    bytes[0] = 9;
    const void* data = nullptr;
    abi::uint32 size = 0;
    ASSERT_EQ(list->getBinary("b", &data, &size), abi::kResultOk);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(static_cast<const std::uint8_t*>(data)[0], 1);

    // Null data is valid with size 0 and gives an entry that exists but is empty; with size 4 it
    // is an argument error.
    EXPECT_EQ(list->setBinary("empty", nullptr, 0), abi::kResultOk);
    EXPECT_EQ(list->getBinary("empty", &data, &size), abi::kResultOk);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(list->setBinary("bad", nullptr, 4), abi::kInvalidArgument);
    EXPECT_EQ(list->getBinary("b", nullptr, &size), abi::kInvalidArgument);
    list->setInt("i", 1);
    EXPECT_EQ(list->getBinary("i", &data, &size), abi::kResultFalse);
}

} // namespace
