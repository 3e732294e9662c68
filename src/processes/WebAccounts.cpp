#include "processes/WebAccounts.hpp"

#include "uiweb/Scarnel.hpp"

namespace processes {

net::RestAuthenticator webAccountsAuthenticator(std::function<uiweb::Scarnel*()> webInterface) {
    return [webInterface = std::move(webInterface)](
               std::shared_ptr<net::HttpRequest> request, std::string username,
               std::string password,
               std::optional<std::string> right) -> boost::asio::awaitable<net::LoginVerdict> {
        uiweb::Scarnel* web = webInterface();
        if (!web) co_return net::LoginVerdict{.ok = false};
        auto check =
            web->checkCredentials(std::move(request), std::move(username), std::move(password),
                                  std::move(right));
        co_return co_await std::move(check);
    };
}

}  // namespace processes
