#pragma once

#include <QString>

#include <type_traits>
#include <utility>
#include <variant>

// The one shape of an operation that can fail: its value, or why there is none. True means it
// worked, so `if (!r) show(r.error());` reads as it runs, which a bare std::optional<QString>
// of the failure did not.
//
// It follows std::expected's names (has_value, value, error, operator*, and Fallo for
// std::unexpected) so that it can give way to std::expected once every toolchain we build with
// has it in the language version we use: libstdc++ 12 (Debian's g++ and mingw-w64 12, checked)
// and Visual Studio 2022 offer <expected> only under C++23 (-std=c++23, /std:c++latest), and the
// project builds as C++20, the version Qt 6.4 is built and tested for.
namespace velmora {

// The failure side, as std::unexpected: `return Fallo(texto);`.
template <typename E = QString>
struct Fallo
{
    E error;
    explicit Fallo(E e) : error(std::move(e)) {}
};
Fallo(const char*) -> Fallo<QString>;
Fallo(QString) -> Fallo<QString>;

template <typename T = void, typename E = QString>
class Resultado
{
public:
    Resultado() requires std::is_default_constructible_v<T> : m_estado(std::in_place_index<0>) {}
    Resultado(T valor) : m_estado(std::in_place_index<0>, std::move(valor)) {}
    template <typename F>
    Resultado(Fallo<F> fallo) : m_estado(std::in_place_index<1>, E(std::move(fallo.error)))
    {
    }

    bool has_value() const { return m_estado.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_estado); }
    const T& value() const& { return std::get<0>(m_estado); }
    T&& value() && { return std::get<0>(std::move(m_estado)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { return std::get<1>(m_estado); }

private:
    std::variant<T, E> m_estado;
};

// An operation that gives nothing back but may fail.
template <typename E>
class Resultado<void, E>
{
public:
    Resultado() = default;
    template <typename F>
    Resultado(Fallo<F> fallo) : m_error(E(std::move(fallo.error))), m_fallo(true)
    {
    }

    bool has_value() const { return !m_fallo; }
    explicit operator bool() const { return has_value(); }
    const E& error() const { return m_error; }

private:
    E m_error{};
    bool m_fallo = false;
};

} // namespace velmora
