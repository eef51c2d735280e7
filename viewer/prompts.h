#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace velmora {

// The modal questions the program asks: message boxes and the folder chooser. The real one
// shows Qt's dialogs; tests give one that records every call and answers from a script, so
// that no test ever waits on a modal box. An owner of nullptr means a box without an owner
// window (the start-up boxes, shown before any window exists).
class Prompts
{
public:
    virtual ~Prompts() = default;

    virtual void informacion(QWidget* owner, const QString& titulo, const QString& texto) = 0;
    virtual void advertencia(QWidget* owner, const QString& titulo, const QString& texto) = 0;
    virtual void error(QWidget* owner, const QString& titulo, const QString& texto) = 0;

    // The folder the user chose, or no value when the chooser was cancelled.
    virtual std::optional<QString> elegir_carpeta(QWidget* owner, const QString& titulo) = 0;
};

// QMessageBox and QFileDialog. Texts are shown as plain text, never as markup: they carry
// file and game names that come from outside.
class QtPrompts final : public Prompts
{
public:
    void informacion(QWidget* owner, const QString& titulo, const QString& texto) override;
    void advertencia(QWidget* owner, const QString& titulo, const QString& texto) override;
    void error(QWidget* owner, const QString& titulo, const QString& texto) override;
    std::optional<QString> elegir_carpeta(QWidget* owner, const QString& titulo) override;
};

} // namespace velmora
