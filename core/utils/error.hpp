// General errors: one value that carries a failure of any error type unchanged.
//
// Operations that can meet failures of several types (an analysis that calls an
// optimiser that calls an objective that runs a simulation) return an AnyError.
// Its message is the display text of the failure it carries; callers that need
// to react to one particular failure ask for it by type with get_if.
//
// An error type can be carried when it has a display text, either a member
// function `std::string display() const` or a text member `description` (the
// {kind, description} records). A member function `std::string debug() const`
// supplies the debug form; without one the debug form is the quoted display text.
// Plain texts (std::string, string literals) are carried as they are.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace arborix::utils {

template <typename E>
concept ErrorWithDisplay = requires(const E& e) {
    { e.display() } -> std::convertible_to<std::string>;
};

template <typename E>
concept ErrorWithDescription = requires(const E& e) {
    { e.description } -> std::convertible_to<std::string_view>;
};

template <typename E>
concept ErrorWithDebug = requires(const E& e) {
    { e.debug() } -> std::convertible_to<std::string>;
};

template <typename T>
inline constexpr bool is_expected_v = false;
template <typename T, typename F>
inline constexpr bool is_expected_v<std::expected<T, F>> = true;
template <typename T>
inline constexpr bool is_expected_v<std::unexpected<T>> = true;

// Results themselves are never carried: excluding them first also keeps the
// check from asking whether a result converts to an AnyError that it holds.
template <typename E>
concept CarriableError =
    !is_expected_v<E> && std::copy_constructible<E> && (ErrorWithDisplay<E> || ErrorWithDescription<E>);

// A text in the quoted debug form: between double quotes, with backslash,
// double quote, tab, carriage return, line feed and NUL escaped as \\ \" \t \r
// \n \0, other control characters as \u{hex}; invalid UTF-8 becomes U+FFFD.
std::string debug_quote(std::string_view text);

// The debug form of a {kind, description} error record:
// Record { error: Kind, description: "text" }.
std::string debug_error_record(std::string_view record, std::string_view kind, std::string_view description);

class AnyError {
  public:
    // Any carriable error converts, as to a base class. The constraint keeps
    // AnyError's own copies and moves away from this constructor.
    template <typename E>
    requires(!std::same_as<std::remove_cvref_t<E>, AnyError> && CarriableError<std::remove_cvref_t<E>>)
        AnyError(E&& error)  // NOLINT(google-explicit-constructor,bugprone-forwarding-reference-overload)
        : held_(std::make_shared<const Held<std::remove_cvref_t<E>>>(std::forward<E>(error))) {}

    // A plain text failure; get_if<std::string>() answers it.
    AnyError(std::string text);  // NOLINT(google-explicit-constructor)
    AnyError(const char* text);  // NOLINT(google-explicit-constructor)

    // The display text of the carried failure.
    std::string message() const;
    // The debug form of the carried failure.
    std::string debug() const;

    // The carried failure when it is of type E (exactly), else null.
    template <typename E>
    const E* get_if() const noexcept {
        if (!held_ || held_->type() != typeid(E)) return nullptr;
        return &static_cast<const Held<E>&>(*held_).value;
    }
    template <typename E>
    bool is() const noexcept {
        return get_if<E>() != nullptr;
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual std::string display() const = 0;
        virtual std::string debug() const = 0;
        virtual const std::type_info& type() const noexcept = 0;
    };

    template <typename E>
    struct Held final : Base {
        template <typename A>
        explicit Held(A&& a) : value(std::forward<A>(a)) {}  // NOLINT(bugprone-forwarding-reference-overload)
        std::string display() const override {
            if constexpr (std::same_as<E, std::string>) {
                return value;
            } else if constexpr (ErrorWithDisplay<E>) {
                return std::string(value.display());
            } else {
                return std::string(std::string_view(value.description));
            }
        }
        std::string debug() const override {
            if constexpr (ErrorWithDebug<E>) {
                return std::string(value.debug());
            } else {
                return debug_quote(display());
            }
        }
        const std::type_info& type() const noexcept override { return typeid(E); }
        E value;
    };

    // Immutable once made, so copies share it.
    std::shared_ptr<const Base> held_;
};

}  // namespace arborix::utils
