// The one way a text from a record, a file or the user reaches page markup.
// Pages build their markup as HTML strings, so every inserted text goes through
// escapeHtml, and every argument written into an inline handler goes through jsArg.

const HTML_ESCAPES = {
    '&': '&amp;',
    '<': '&lt;',
    '>': '&gt;',
    '"': '&quot;',
    "'": '&#39;',
    '`': '&#96;',
};

// Text for element content and for attribute values in single or double quotes.
// null and undefined give the empty text; anything else is turned into text first.
export function escapeHtml(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/[&<>"'`]/g, (c) => HTML_ESCAPES[c]);
}

// A value as a JavaScript literal inside an inline handler attribute, e.g.
//   `<button onclick="window.arborixApp.dataIOModule.selectInput(${jsArg(input.id)})">`
// The value is written as JSON (strings, numbers, booleans, null, plain arrays and
// objects) and then escaped for the attribute, so a name holding quotes, angle brackets
// or "</script>" stays one argument. undefined is written as the literal undefined.
export function jsArg(value) {
    if (value === undefined) return 'undefined';
    let json;
    try {
        json = JSON.stringify(value);
    } catch {
        json = undefined;
    }
    // Functions, symbols and cyclic values have no literal form.
    if (json === undefined) return 'undefined';
    return escapeHtml(json);
}
