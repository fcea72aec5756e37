/*
 * Makes clients and the options that adjust them. New builds the default configuration and
 * connection, applies the options, then initialises the connection. Bucket handles share the
 * client through shared_from_this.
 */
#include "kesto/client.h"

#include "kesto/bucket.h"

namespace kesto {

Bucket Client::bucket(const std::string& bucketName) {
    // shared_from_this needs the client to be owned by a shared_ptr, which New's make_shared
    // provides.
    return Bucket(shared_from_this(), bucketName);
}

ClientOption SecurityToken(const std::string& token) {
    return [token](Client& client) {
        const char* blanks = " \t\r\n\v\f";
        const auto first = token.find_first_not_of(blanks);
        client.Config->SecurityToken =
            first == std::string::npos
                ? std::string()
                : token.substr(first, token.find_last_not_of(blanks) - first + 1);
    };
}

std::pair<std::shared_ptr<Client>, Error> New(const std::string& endpoint,
                                              const std::string& accessKeyID,
                                              const std::string& accessKeySecret,
                                              const std::vector<ClientOption>& options) {
    auto config = getDefaultKestoConfig();
    config->Endpoint = endpoint;
    config->AccessKeyID = accessKeyID;
    config->AccessKeySecret = accessKeySecret;
    urlMaker url;
    // The URL maker takes the endpoint and flags before the options run, and Conn keeps this copy.
    url.Init(config->Endpoint, config->IsCname, config->IsUseProxy);
    auto client = std::make_shared<Client>();
    client->Config = config;
    client->Conn = std::make_shared<kesto::Conn>(config, url);
    for (const auto& option : options) {
        if (option)
            option(*client);
    }
    Error error = client->Conn->init();
    // The empty-endpoint error is reported only when init succeeded, and the client is returned
    // either way.
    if (!error && endpoint.empty())
        error = Error::text("kesto: endpoint is empty");
    return {client, error};
}

}  // namespace kesto
