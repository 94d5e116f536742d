// The credential store on Linux: one item in the Secret Service (GNOME Keyring, KWallet, ...)
// through libsecret. Other platforms build no store here (the macOS Keychain is not built
// on this platform), so their keys are kept for the run only.

#include "chat/ApiKeyStore.h"

#if NEMRO_HAS_LIBSECRET

#include <libsecret/secret.h>

namespace
{
// The item is found by its attributes alone, so the key can also be stored by hand:
//   secret-tool store --label="NEMRO AI-service key" application NEMRO secret ai-service-key
const SecretSchema* nemroSchema()
{
    static const SecretSchema schema = {
        "audio.nemro.AiServiceKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "application", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "secret", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return &schema;
}

class SecretServiceStore final : public CredentialStore
{
public:
    SecretServiceStore() : cancellable(g_cancellable_new()) {}
    ~SecretServiceStore() override { g_object_unref(cancellable); }

    Result read(std::string& key) override
    {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(nemroSchema(), cancellable, &error, "application", "NEMRO",
                                                    "secret", "ai-service-key", nullptr);
        if (error != nullptr)
        {
            g_error_free(error);
            return Result::Unavailable;
        }
        if (secret == nullptr)
            return Result::NotFound;
        key = secret;
        secret_password_free(secret);
        return Result::Ok;
    }

    Result write(const std::string& key) override
    {
        GError* error = nullptr;
        if (key.empty())
            secret_password_clear_sync(nemroSchema(), cancellable, &error, "application", "NEMRO", "secret",
                                       "ai-service-key", nullptr);
        else
            secret_password_store_sync(nemroSchema(), SECRET_COLLECTION_DEFAULT, "NEMRO AI-service key", key.c_str(),
                                       cancellable, &error, "application", "NEMRO", "secret", "ai-service-key", nullptr);
        if (error != nullptr)
        {
            g_error_free(error);
            return Result::Unavailable;
        }
        return Result::Ok;
    }

    void cancel() override { g_cancellable_cancel(cancellable); }

private:
    GCancellable* cancellable;
};
} // namespace

std::unique_ptr<CredentialStore> makeSystemCredentialStore()
{
    return std::make_unique<SecretServiceStore>();
}

#else

std::unique_ptr<CredentialStore> makeSystemCredentialStore()
{
    return nullptr;
}

#endif
