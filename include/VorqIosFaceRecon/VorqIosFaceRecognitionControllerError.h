#pragma once
// The error classes of the public interface and the cancellation class.
//
// They carry nothing but their class: no fields, no operations. They are plain
// objects handed around as std::shared_ptr, never thrown. Hosts cannot create
// or derive from them; they only receive them, and may tell the subclasses
// apart with std::dynamic_pointer_cast.
//
// Thread safety: immutable; share freely across threads.

#include <memory>

namespace vorq {

class VorqIosFaceRecognitionControllerError {
public:
    virtual ~VorqIosFaceRecognitionControllerError();

    VorqIosFaceRecognitionControllerError(const VorqIosFaceRecognitionControllerError&) = delete;
    VorqIosFaceRecognitionControllerError& operator=(const VorqIosFaceRecognitionControllerError&) = delete;

private:
    VorqIosFaceRecognitionControllerError() = default;

    template <typename Error> friend std::shared_ptr<Error> makeError();
    friend class InvalidMobileToken;
    friend class MissingPermission;
    friend class NetworkFailure;
    friend class ServerFailure;
    friend class MissingStorage;
    friend class LowImageQuality;
    friend class InvalidSessionId;
};

#define VORQ_DECLARE_CONTROLLER_ERROR(Name)                                                   \
    class Name final : public VorqIosFaceRecognitionControllerError {                         \
    public:                                                                                   \
        ~Name() override;                                                                     \
                                                                                              \
    private:                                                                                  \
        Name() = default;                                                                     \
        template <typename Error> friend std::shared_ptr<Error> makeError();                  \
    };

VORQ_DECLARE_CONTROLLER_ERROR(InvalidMobileToken)
VORQ_DECLARE_CONTROLLER_ERROR(MissingPermission)
VORQ_DECLARE_CONTROLLER_ERROR(NetworkFailure)
VORQ_DECLARE_CONTROLLER_ERROR(ServerFailure)
VORQ_DECLARE_CONTROLLER_ERROR(MissingStorage)
VORQ_DECLARE_CONTROLLER_ERROR(LowImageQuality)
VORQ_DECLARE_CONTROLLER_ERROR(InvalidSessionId)

#undef VORQ_DECLARE_CONTROLLER_ERROR

// Not an error: the class of a run that the user left.
class VorqIosFaceRecognitionControllerCancel final {
public:
    ~VorqIosFaceRecognitionControllerCancel();

    VorqIosFaceRecognitionControllerCancel(const VorqIosFaceRecognitionControllerCancel&) = delete;
    VorqIosFaceRecognitionControllerCancel& operator=(const VorqIosFaceRecognitionControllerCancel&) = delete;

private:
    VorqIosFaceRecognitionControllerCancel() = default;

    friend std::shared_ptr<VorqIosFaceRecognitionControllerCancel> makeCancel();
};

} // namespace vorq
