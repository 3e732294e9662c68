#include "processes/WebAccounts.hpp"

#include "uiweb/Scarnel.hpp"

namespace processes {

net::RestAuthenticator webAccountsAuthenticator(std::function<uiweb::Scarnel*()> webInterface) {
    return [webInterface = std::move(webInterface)](std::string username,
                                                    std::string password) -> boost::asio::awaitable<bool> {
        uiweb::Scarnel* web = webInterface();
        if (!web) co_return false;
        auto check = web->checkCredentials(std::move(username), std::move(password));
        const std::optional<bool> ok = co_await std::move(check);
        co_return ok.value_or(false);
    };
}

}  // namespace processes
