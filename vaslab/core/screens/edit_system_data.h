// The Edit System Data screen: the service screen on which every field of the
// hardware settings that has a label is edited as text, one line at a time,
// with an on-screen keyboard.  It is also the whole of the program's set-up
// mode.  Leaving it stores the texts in the record and writes the settings
// file (over an unread one only when the operator confirms).
#pragma once

namespace vaslab {

// Number of fields on the screen.
constexpr int kSystemDataFields = 48;

// Runs the screen, then stores the fields and writes the settings file.
// While the settings file is unread (settings_unread()) the screen says
// that the values are defaults standing in for it, and leaving writes over
// it only when the operator answers OK to a box that asks: kSettingsLeftAsRead
// when the answer was Cancel, else 0.
constexpr int kSettingsLeftAsRead = 1;
int edit_system_data();

// Formats every numeric field of the record into its text (decimal, or
// hexadecimal in lower case without a prefix) and forces a NUL into the last
// byte of every text field.
void load_system_data_fields();

// Edits the line of one field (0 to 47): 0 next field, 1 leave, 3 previous
// field.  The value edited goes back into the field's text.
int edit_system_data_field(int field);

// Converts every numeric text into its field of the record (base 10, or 16
// with an optional "0x"), truncated to the field's width.
void store_system_data_fields();

// Writes the settings file.  A failed write leaves the old file whole and
// this run goes on with the settings as edited, but the operator is told so
// in a box (`not_saved`, and why when the file was left unread): a change
// that seems saved would be gone at the next start.  A file that the last
// read left alone is written over only when `over_unread`.  True when
// written.
bool write_settings_or_warn(const char* not_saved = "The settings could not be saved.", bool over_unread = false);

// Reads the settings file (read_hardware_settings()) and, when it was left
// alone, tells the operator in a box which file and why, that the defaults
// stand in for it and that nothing is saved meanwhile; when it was short
// and completed from the defaults, says so in a box of its own.
void read_settings_or_warn();

// The label and the current value text of a field (for tests and drawing).
const char* system_data_label(int field);
const char* system_data_value(int field);

}  // namespace vaslab
