/*
 * Checks reference ownership in GObjectPtr and single freeing in GlibHandle. The GObject tests
 * give one object to smart pointers, read its reference count while it lives, and learn of its end
 * from a weak pointer that GLib sets to null. The handle tests count calls of a custom free
 * function instead, through a counter that is reset before use.
 */
#include "Platform/Base/GObjectPtr.h"

#include <gtest/gtest.h>

#include <utility>

using namespace platform;

namespace {

// A fresh GObject watched by a weak pointer: `alive` goes null when it is finalized.
struct WatchedObject {
    // Starts with one reference, which the struct never drops itself; the test has to hand it on
    // or unref it. Declared before alive, which is initialised from it.
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    gpointer alive = object;

    // GLib keeps the address of alive, so this struct must not be copied or moved while the object
    // lives.
    WatchedObject() { g_object_add_weak_pointer(object, &alive); }
    ~WatchedObject()
    {
        // A surviving object would later write null into a member that no longer exists. Once
        // alive is null the object is gone and must not be touched.
        if (alive)
            g_object_remove_weak_pointer(object, &alive);
    }
    // Reads the object directly, so it is valid only while alive is not null.
    guint references() const { return object->ref_count; }
};

TEST(GObjectPtr, AdoptTakesTheCallersReferenceAndReleasesItWhenItGoes)
{
    WatchedObject watched;
    {
        GObjectPtr<GObject> held(adopt, watched.object);
        EXPECT_EQ(watched.references(), 1u);
        EXPECT_EQ(held.get(), watched.object);
    }
    EXPECT_EQ(watched.alive, nullptr);
}

TEST(GObjectPtr, AddRefTakesAReferenceOfItsOwnAndLeavesTheCallersStanding)
{
    WatchedObject watched;
    {
        GObjectPtr<GObject> held(addRef, watched.object);
        EXPECT_EQ(watched.references(), 2u);
    }
    ASSERT_NE(watched.alive, nullptr);
    EXPECT_EQ(watched.references(), 1u);
    // The caller's own reference is the last one left, so this ends the object.
    g_object_unref(watched.object);
    EXPECT_EQ(watched.alive, nullptr);
}

TEST(GObjectPtr, CopiesHoldTheirOwnReferenceMovesPassTheOne)
{
    WatchedObject watched;
    GObjectPtr<GObject> first(adopt, watched.object);
    {
        GObjectPtr<GObject> copy = first;
        EXPECT_EQ(watched.references(), 2u);
        // The count stays at 2: first holds one reference and moved has taken over the copy's,
        // leaving copy empty.
        GObjectPtr<GObject> moved = std::move(copy);
        EXPECT_EQ(watched.references(), 2u);
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.get(), watched.object);
    }
    EXPECT_EQ(watched.references(), 1u);

    GObjectPtr<GObject> assigned;
    assigned = first;
    EXPECT_EQ(watched.references(), 2u);
    // Assigning an empty pointer drops the reference held until then, taking the count from 2 to
    // 1.
    assigned = GObjectPtr<GObject>();
    EXPECT_EQ(watched.references(), 1u);

    first.reset();
    EXPECT_FALSE(first);
    EXPECT_EQ(watched.alive, nullptr);
}

TEST(GObjectPtr, ReleaseHandsTheReferenceOutWithoutDroppingIt)
{
    WatchedObject watched;
    GObjectPtr<GObject> held(adopt, watched.object);
    GObject* released = held.release();
    EXPECT_FALSE(held);
    ASSERT_NE(watched.alive, nullptr);
    EXPECT_EQ(watched.references(), 1u);
    // After release() nobody else drops this reference, so the test must.
    g_object_unref(released);
    EXPECT_EQ(watched.alive, nullptr);
}

int freedCount = 0;
// Counts and really deletes, so a second free would also be a double delete.
void countFree(int* value)
{
    ++freedCount;
    delete value;
}

TEST(GlibHandle, FreesWhatItHoldsOnceWhereverItWasMoved)
{
    freedCount = 0;
    {
        GlibHandle<int, countFree> first(new int(7));
        GlibHandle<int, countFree> second = std::move(first);
        // The move frees nothing; the one call comes when second goes out of scope, and the
        // emptied first adds none.
        EXPECT_EQ(freedCount, 0);
        EXPECT_EQ(*second, 7);
    }
    EXPECT_EQ(freedCount, 1);
    static_assert(sizeof(GlibHandle<int, countFree>) == sizeof(int*), "the deleter holds no state");
}

TEST(GlibHandle, TakeTextCopiesGLibTextAndTreatsNullAsEmpty)
{
    EXPECT_EQ(takeText(g_strdup("kept")), "kept");
    EXPECT_EQ(takeText(nullptr), "");
}

} // namespace
