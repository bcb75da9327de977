// The registry of AI engines. Engines are only ever held as pointers here, so distinct addresses
// stand in for engines; the scene-detection holder is a small class of this test with the entry
// points the registry reaches.

#include "environment/ClipartDetectionObserver.h"
#include "environment/Environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

// A holder with a fixed set of models; loadSDEngine switches to a known model and answers the id
// now in use.
class SDEngineHolder {
public:
    // The holder does not own these pointers; a null one is handed out as it is.
    ILMVAIEngine* current = nullptr;
    ILMVAIEngine* skintone = nullptr;
    ILMVAIEngine* secondary = nullptr;
    std::set<int> models{20211221};
    int currentId = 20211221;
    std::vector<int> requested;

    ILMVAIEngine* currentEngine() { return current; }
    ILMVAIEngine* skintoneEngine() { return skintone; }
    ILMVAIEngine* secondaryEngine() { return secondary; }
    bool hasModelForSDuid(int uid) { return models.count(uid) > 0; }
    // Records the request before looking it up, so refused ids show in the list too. With models
    // 20211221 and 3000530, asking for 3000530 and then 3000540 answers 3000530 both times.
    int loadSDEngine(int uid)
    {
        requested.push_back(uid);
        if (models.count(uid))
            currentId = uid;
        return currentId;
    }
};

namespace {

// The storage is static, so the same n gives the same address in every call, and n must stay
// within 0 to 15. The pointer may be compared but never dereferenced, because no engine object
// lives there.
ILMVAIEngine* fakeEngine(int n)
{
    static char storage[16];
    return reinterpret_cast<ILMVAIEngine*>(&storage[n]);
}

// The registry is static and outlives each test, so what a test registers would be seen by the
// next one. TearDown runs after the test body's locals are gone; it detaches the holder, empties
// the two scene slots and switches clipart detection back on, which is the state the tests start
// from.
class EnvAiRegistryTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Environment::setSDEngineHolder(nullptr);
        Environment::setAiEngine(nullptr);
        Environment::setAiEngineSkintone(nullptr);
        Environment::setClipartDetectionEnabled(true);
    }
};

// Fills all ten slots before reading any of them back, so a getter or setter wired to a
// neighbour's slot shows up as a wrong address.
TEST_F(EnvAiRegistryTest, SlotsStartEmptyAndKeepWhatIsRegistered)
{
    using Getter = ILMVAIEngine* (*)();
    using Setter = void (*)(ILMVAIEngine*);
    const std::pair<Getter, Setter> slotList[] = {
        {&Environment::aiEngineDynamic, &Environment::setAiEngineDynamic},
        {&Environment::aiEngineFDfront, &Environment::setAiEngineFDfront},
        {&Environment::aiEngineFDback, &Environment::setAiEngineFDback},
        {&Environment::aiEngineFacemesh, &Environment::setAiEngineFacemesh},
        {&Environment::aiEngineFaceshape, &Environment::setAiEngineFaceshape},
        {&Environment::aiEngineAicolor, &Environment::setAiEngineAicolor},
        {&Environment::aiEngineSkinsegm, &Environment::setAiEngineSkinsegm},
        {&Environment::aiEngineGlasses, &Environment::setAiEngineGlasses},
        {&Environment::aiEngineLenssegm, &Environment::setAiEngineLenssegm},
        {&Environment::aiEngineLenses, &Environment::setAiEngineLenses},
    };
    for (const auto& slot : slotList)
        EXPECT_EQ(slot.first(), nullptr);
    int n = 0;
    for (const auto& slot : slotList)
        slot.second(fakeEngine(n++));
    // Counting restarts at 0 so that the second walk expects the same address for each slot as the
    // first walk stored.
    n = 0;
    for (const auto& slot : slotList)
        EXPECT_EQ(slot.first(), fakeEngine(n++));   // each slot holds its own engine
    // TearDown does not cover these ten slots, so they are emptied here.
    for (const auto& slot : slotList)
        slot.second(nullptr);
}

// With no holder attached, the plain slots answer and there is no secondary engine. Every model id
// then counts as present, even -7, while loading a model reports false because nothing can switch.
TEST_F(EnvAiRegistryTest, WithoutHolderTheSceneSlotsAnswer)
{
    EXPECT_EQ(Environment::aiEngine(), nullptr);
    Environment::setAiEngine(fakeEngine(1));
    Environment::setAiEngineSkintone(fakeEngine(2));
    EXPECT_EQ(Environment::aiEngine(), fakeEngine(1));
    EXPECT_EQ(Environment::aiEngineSkintone(), fakeEngine(2));
    EXPECT_EQ(Environment::aiEngineSecondary(), nullptr);
    EXPECT_TRUE(Environment::hasModelForSDuid(3000530));
    EXPECT_TRUE(Environment::hasModelForSDuid(-7));
    EXPECT_FALSE(Environment::loadSDEngine(20211221));
}

// An attached holder takes precedence over the slots: addresses 1 and 2 are registered there, yet
// 3 and 4 are answered.
TEST_F(EnvAiRegistryTest, HolderAnswersForTheSceneEngines)
{
    SDEngineHolder holder;
    holder.current = fakeEngine(3);
    holder.skintone = fakeEngine(4);
    holder.secondary = fakeEngine(5);
    holder.models.insert(3000530);
    Environment::setAiEngine(fakeEngine(1));
    Environment::setAiEngineSkintone(fakeEngine(2));
    Environment::setSDEngineHolder(&holder);

    EXPECT_EQ(Environment::aiEngine(), fakeEngine(3));
    EXPECT_EQ(Environment::aiEngineSkintone(), fakeEngine(4));
    EXPECT_EQ(Environment::aiEngineSecondary(), fakeEngine(5));
    holder.current = nullptr;   // read anew on every call, never cached
    EXPECT_EQ(Environment::aiEngine(), nullptr);

    EXPECT_TRUE(Environment::hasModelForSDuid(3000530));
    EXPECT_FALSE(Environment::hasModelForSDuid(3000540));
    // Success means that the id the holder answers equals the one asked for: 3000530 gives 3000530
    // and is true, while 3000540 still gives 3000530 and is false.
    EXPECT_TRUE(Environment::loadSDEngine(3000530));
    EXPECT_FALSE(Environment::loadSDEngine(3000540));   // the holder stays on 3000530
    // Both requests reach the holder, including the one for a model it does not have.
    EXPECT_EQ(holder.requested, (std::vector<int>{3000530, 3000540}));

    // The slot kept its own engine while the holder was attached, so detaching brings address 1
    // back.
    Environment::setSDEngineHolder(nullptr);
    EXPECT_EQ(Environment::aiEngine(), fakeEngine(1));
}

TEST_F(EnvAiRegistryTest, TwoModelRules)
{
    // The answer 0 means that the model works without a second one; of the ids tried here, only
    // 3000530 asks for a partner, 3000520.
    EXPECT_EQ(Environment::needsSecondarySEngineGuid(3000520), 0);
    EXPECT_EQ(Environment::needsSecondarySEngineGuid(3000530), 3000520);
    EXPECT_EQ(Environment::needsSecondarySEngineGuid(20211221), 0);
    // For 3000530 the two class numbers are combined into one, here 271 and 5 into 15. For 3000501
    // the second number is ignored and 271 comes back unchanged.
    EXPECT_EQ(Environment::classFromTwoModels(3000530, 271, 5), 15);
    EXPECT_EQ(Environment::classFromTwoModels(3000501, 271, 5), 271);
    EXPECT_EQ(Environment::classFromTwoModels(3000530, 0, 0), -4326);   // not range-checked
    // Only emptiness is checked, so the texts themselves can change without touching this test.
    for (int id : {3000501, 3000510, 3000530, 3000540})
        EXPECT_FALSE(Environment::protectedKmfProductID(id).isEmpty()) << id;
    for (int id : {3000520, 20211221, 0})
        EXPECT_TRUE(Environment::protectedKmfProductID(id).isEmpty()) << id;
}

// The first block reads start-up defaults, so it holds only while other tests put back whatever
// they change.
TEST_F(EnvAiRegistryTest, SwitchesAndOtherRegisteredObjects)
{
    EXPECT_FALSE(Environment::singleThreadedAiEngine());
    EXPECT_TRUE(Environment::needSkintoneDetection());
    EXPECT_TRUE(Environment::imagesNeedCategoryPresetOnLoad());
    EXPECT_TRUE(Environment::m_hideSubcategoryPresets);
    EXPECT_TRUE(Environment::isClipartDetectionEnabled());
    EXPECT_EQ(Environment::processingDelegate(), nullptr);
    EXPECT_EQ(Environment::rawLibHandle(), nullptr);
    EXPECT_EQ(Environment::loadedSDPath(), "");

    Environment::setNeedSkintoneDetection(false);
    EXPECT_FALSE(Environment::needSkintoneDetection());
    // This switch and the path below are not covered by TearDown and are put back by hand.
    Environment::setNeedSkintoneDetection(true);
    Environment::setLoadedSDPath("/models/sd.kmf");
    EXPECT_EQ(Environment::loadedSDPath(), "/models/sd.kmf");
    Environment::setLoadedSDPath("");
    // The reload lock is shared by readers.
    ASSERT_TRUE(Environment::m_sdEngineReloadLock.tryLockForRead());
    // Two read locks are held from here on, and each needs its own unlock. The try variant matters
    // for the write attempt, since a blocking call would wait forever for locks held by this same
    // thread.
    EXPECT_TRUE(Environment::m_sdEngineReloadLock.tryLockForRead());
    EXPECT_FALSE(Environment::m_sdEngineReloadLock.tryLockForWrite());
    Environment::m_sdEngineReloadLock.unlock();
    Environment::m_sdEngineReloadLock.unlock();
}

// An observer registers itself when constructed, and observers are called in order of
// registration, so 1 is heard before 2. The test relies on detection being on at the start, which
// makes the first call no change.
TEST_F(EnvAiRegistryTest, ClipartObserversHearOnlyChanges)
{
    std::vector<std::pair<int, bool>> heard;
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto first = std::make_unique<ClipartDetectionObserver>([&](bool on) { heard.emplace_back(1, on); });
    ClipartDetectionObserver second([&](bool on) { heard.emplace_back(2, on); });

    Environment::setClipartDetectionEnabled(true);   // unchanged: nobody hears
    EXPECT_TRUE(heard.empty());
    Environment::setClipartDetectionEnabled(false);
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}}));
    EXPECT_FALSE(Environment::isClipartDetectionEnabled());

    heard.clear();
    first.reset();   // destroying an observer unregisters it
    Environment::setClipartDetectionEnabled(true);
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{2, true}}));
}

// The constructor has already registered the observer, so the explicit call adds a second entry
// and one change makes two calls. The destructor has to remove both entries, not just the first.
TEST_F(EnvAiRegistryTest, ObserverRegisteredTwiceIsCalledTwiceAndRemovedWhole)
{
    int calls = 0;
    {
        ClipartDetectionObserver observer([&](bool) { ++calls; });
        Environment::addClipartDetectionObserver(&observer);
        Environment::setClipartDetectionEnabled(false);
        EXPECT_EQ(calls, 2);
    }
    // Switching from off to on is a real change, so an entry left behind would be called here.
    Environment::setClipartDetectionEnabled(true);   // no dangling pointer left to call
    EXPECT_EQ(calls, 2);
    Environment::removeClipartDetectionObserver(nullptr);   // not there: nothing happens
}

// The notification must cope with its list of observers shrinking while it is being walked.
TEST_F(EnvAiRegistryTest, ObserverMayUnregisterAnotherDuringNotification)
{
    int laterCalls = 0;
    auto later = std::make_unique<ClipartDetectionObserver>([&](bool) { ++laterCalls; });
    ClipartDetectionObserver remover([&](bool) { later.reset(); });
    // `later` was registered first, so it is called before `remover` removes it.
    Environment::setClipartDetectionEnabled(false);
    EXPECT_EQ(laterCalls, 1);
    EXPECT_EQ(later, nullptr);
    // The remover is called once more here; resetting an already empty pointer does nothing.
    Environment::setClipartDetectionEnabled(true);
    EXPECT_EQ(laterCalls, 1);
}

// An empty callable is accepted at construction and fails only when it is called. The braces keep
// the line from being read as a function declaration.
TEST_F(EnvAiRegistryTest, EmptyCallableThrows)
{
    ClipartDetectionObserver observer{std::function<void(bool)>()};
    EXPECT_THROW(observer.observe(true), std::bad_function_call);
}

} // namespace
