// An answer's bytes, held once however many clients are sent them (one
// picture to every poll that waits for it), and the Beast body type that
// writes them from where they are held.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nqp::server {

class Body {
 public:
  Body() = default;
  // Implicit, so that an answer is written as its text: bytes of its own.
  Body(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  Body(const char* bytes) : Body(std::string(bytes)) {}
  // Bytes shared with other answers; none when null.
  Body(std::shared_ptr<const std::string> shared) : bytes_(std::move(shared)) {}

  std::string_view view() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  // What holds the bytes, so that answers sharing them are counted once.
  const void* holder() const { return bytes_.get(); }

 private:
  std::shared_ptr<const std::string> bytes_;
};

// A Beast body of a Body: written from the shared bytes, never copied.
struct SharedBody {
  using value_type = Body;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>& /*header*/, const value_type& body)
        : body_(body) {}
    static void init(boost::beast::error_code& error) { error = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& error) {
      error = {};
      return {{boost::asio::buffer(body_.view().data(), body_.size()), false}};
    }

   private:
    const value_type& body_;
  };
};

}  // namespace nqp::server
