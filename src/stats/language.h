#pragma once

// The language of what the reader writes for people.
enum class Language { Chinese, English };
