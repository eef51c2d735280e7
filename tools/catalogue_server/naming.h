#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace velmora::catalogue {

// How a file on disk names its game. Every picture, whatever its name on disk, is served as
// <CODE>_<CATEGORY>[_<NN>].<ext>, so that the program's rules see one shape.
enum class Rule : quint8
{
    PerGame,      // SLUS_200.62_COV.png, flat or in a folder of its own
    Osdxmb,       // ICON0.PNG, PIC1.PNG, PIC2.PNG, PIC2_01.PNG in a folder named by a code
    DashedSerial, // SLUS-20062.jpg: a cover, numbered among the covers of its game
};
constexpr int RULE_COUNT = 3;

// What a file's name says, before covers by dashed serial are numbered.
struct NamedFile
{
    Rule rule = Rule::PerGame;
    QString code; // in normal form
    // What follows the code in the served name: "_COV.png", "_LGO_01.png"; for a dashed
    // serial only the extension (".jpg"), the category and number come with its place.
    QString rest;
};

// The one rule of served names, shared by the index and the picture route: a code in normal
// form, a category that starts with a letter and holds letters, digits, blanks or dashes,
// an optional number, a picture's extension. Nothing that a link could not carry
// (separators, colons, control characters) fits it.
struct ArtName
{
    QString code;      // upper-cased
    QString category;  // as written; the seven known ones upper-cased
    QString number;    // digits, or empty
    QString extension; // lower-cased
};

// The parts of a picture's name by the one rule, in any case; nothing when it does not fit.
std::optional<ArtName> parse_art_name(QStringView name);

// The served name of those parts: <CODE>_<CATEGORY>[_<NN>].<ext>.
QString served_name(const ArtName& parts);

// What a file called `file_name` in a folder called `folder_name` names, by the three rules;
// nothing when it names no game (a readme, an odd serial, a hostile name).
std::optional<NamedFile> name_file(const QString& file_name, const QString& folder_name);

// The served name of the `order`-th cover (from 0) found by dashed serial for a game.
QString dashed_cover_name(const QString& code, int order, const QString& extension);

// The code in normal form that `text` spells in the code's own pieces (a prefix, '_', digits,
// '.', two digits; any case); empty when it does not.
QString code_spelled_by(QStringView text);

// Content type for a picture file name, empty when the suffix is not a picture's.
QByteArray content_type_for(QStringView name);

} // namespace velmora::catalogue
