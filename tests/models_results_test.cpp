/*
 * Pins down, mostly at compile time, how the library's result types reach a host. The response is
 * a copyable value that the host cannot build itself. The errors and the cancel cannot be created,
 * copied or moved by the host, so they come only from the private makeResponse, makeError and
 * makeCancel factories. Runtime tests then check that those factories fill responses as asked and
 * that each listed error subclass matches exactly one of the seven subclass casts. They also check
 * that the exported version string and number read as the library's.
 */
#include "VorqIosFaceRecon/VorqIosFaceRecon.h"
#include "models/FaceReconError_p.h"
#include "models/FaceReconResponse_p.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

using namespace vorq;

// --- hosts receive these types but cannot create them ---------------------------

using Response = VorqIosFaceRecognitionControllerResponse;
static_assert(!std::is_default_constructible_v<Response>);
// Rules out building a response straight from its two optional strings, so only makeResponse can
// fill one.
static_assert(!std::is_constructible_v<Response, std::optional<QString>, std::optional<QString>>);
static_assert(!std::is_aggregate_v<Response>);
static_assert(std::is_copy_constructible_v<Response> && std::is_copy_assignable_v<Response>,
              "the result is a value that screens and the host copy");

// True only when a type can be neither default-constructed nor copied or moved. A host then cannot
// hold one by value, and the tests below reach errors only through shared_ptr.
template <typename T>
constexpr bool hostCannotCreate = !std::is_default_constructible_v<T> && !std::is_copy_constructible_v<T>
                                  && !std::is_move_constructible_v<T>;

static_assert(hostCannotCreate<VorqIosFaceRecognitionControllerError>);
static_assert(hostCannotCreate<InvalidMobileToken>);
static_assert(hostCannotCreate<MissingPermission>);
static_assert(hostCannotCreate<NetworkFailure>);
static_assert(hostCannotCreate<ServerFailure>);
static_assert(hostCannotCreate<MissingStorage>);
static_assert(hostCannotCreate<LowImageQuality>);
static_assert(hostCannotCreate<InvalidSessionId>);
static_assert(hostCannotCreate<VorqIosFaceRecognitionControllerCancel>);
static_assert(std::is_final_v<InvalidSessionId> && std::is_final_v<VorqIosFaceRecognitionControllerCancel>);
static_assert(!std::is_base_of_v<VorqIosFaceRecognitionControllerError, VorqIosFaceRecognitionControllerCancel>,
              "a cancellation is not an error");
static_assert(!std::is_base_of_v<std::exception, VorqIosFaceRecognitionControllerError>,
              "errors are plain objects, never thrown");

TEST(Response, libraryCreatesEmptyOrFilledValues)
{
    const Response empty = makeResponse();
    EXPECT_FALSE(empty.FaceRecognitionKey.has_value());
    EXPECT_FALSE(empty.ImageStatus.has_value());

    const Response filled = makeResponse(QStringLiteral("key-1"), std::nullopt);
    EXPECT_EQ(filled.FaceRecognitionKey, QStringLiteral("key-1"));
    EXPECT_FALSE(filled.ImageStatus.has_value());
}

namespace {

template <typename Error>
int matchingSubclasses(const std::shared_ptr<VorqIosFaceRecognitionControllerError>& error)
{
    // Yields 1 when the cast to Error succeeds and 0 otherwise, so summing over the subclasses
    // counts how many of them the object belongs to.
    return int(bool(std::dynamic_pointer_cast<Error>(error)));
}

template <typename Error>
void expectOnlyItsOwnClass(const char* name)
{
    const std::shared_ptr<VorqIosFaceRecognitionControllerError> error = makeError<Error>();
    ASSERT_TRUE(error) << name;
    EXPECT_TRUE(std::dynamic_pointer_cast<Error>(error)) << name;
    const int matches = matchingSubclasses<InvalidMobileToken>(error) + matchingSubclasses<MissingPermission>(error)
                        + matchingSubclasses<NetworkFailure>(error) + matchingSubclasses<ServerFailure>(error)
                        + matchingSubclasses<MissingStorage>(error) + matchingSubclasses<LowImageQuality>(error)
                        + matchingSubclasses<InvalidSessionId>(error);
    // Exactly one match means the created error is none of the other listed subclasses. Two would
    // show that one subclass derives from another.
    EXPECT_EQ(matches, 1) << name;
}

} // namespace

TEST(Errors, eachSubclassIsTellableApartByItsClass)
{
    expectOnlyItsOwnClass<InvalidMobileToken>("InvalidMobileToken");
    expectOnlyItsOwnClass<MissingPermission>("MissingPermission");
    expectOnlyItsOwnClass<NetworkFailure>("NetworkFailure");
    expectOnlyItsOwnClass<ServerFailure>("ServerFailure");
    expectOnlyItsOwnClass<MissingStorage>("MissingStorage");
    expectOnlyItsOwnClass<LowImageQuality>("LowImageQuality");
    expectOnlyItsOwnClass<InvalidSessionId>("InvalidSessionId");

    // A bare base error must not pass as a subclass; here it is checked against NetworkFailure.
    const std::shared_ptr<VorqIosFaceRecognitionControllerError> base =
        makeError<VorqIosFaceRecognitionControllerError>();
    EXPECT_FALSE(std::dynamic_pointer_cast<NetworkFailure>(base));
    EXPECT_TRUE(makeCancel());
}

// --- exported version data ----------------------------------------------------------

TEST(Version, exportsReadLikeTheLibrarysVersion)
{
    const char* expected = "@(#)PROGRAM:VorqIosFaceRecon  PROJECT:VorqIosFaceRecon-1\n";
    EXPECT_STREQ(reinterpret_cast<const char*>(VorqIosFaceReconVersionString), expected);
    // Compares the raw bytes up to and including the terminating NUL, independently of the char
    // cast in the check above.
    EXPECT_EQ(std::memcmp(VorqIosFaceReconVersionString, expected, std::strlen(expected) + 1), 0);
    EXPECT_EQ(VorqIosFaceReconVersionNumber, 1.0);
}
