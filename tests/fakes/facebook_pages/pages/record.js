// Reports every change of a field and every click to the server that served
// the page. Synchronous on purpose: the record has arrived before the event
// that caused it has finished.
(() => {
  const send = (entry) => {
    entry.page = location.pathname;
    const request = new XMLHttpRequest();
    request.open('POST', '/record', false);
    request.setRequestHeader('Content-Type', 'application/json');
    request.send(JSON.stringify(entry));
  };
  const nameOf = (el) => el.getAttribute('data-record') || el.id || el.tagName.toLowerCase();
  document.addEventListener('change', (event) => {
    const el = event.target;
    const editable = el.getAttribute && el.getAttribute('contenteditable') === 'true';
    send({ kind: 'change', what: nameOf(el), value: editable ? el.textContent : el.value });
  }, true);
  document.addEventListener('click', (event) => {
    const el = event.target.closest("button, [role='button'], a, [role='tab'], [role='menuitem']");
    if (el) send({ kind: 'click', what: nameOf(el), value: '' });
  }, true);
  // Helpers for the pages: show a hidden block when a control is clicked.
  window.revealOnClick = (controlId, blockId, after) => {
    document.getElementById(controlId).addEventListener('click', (event) => {
      event.preventDefault();
      document.getElementById(blockId).hidden = false;
      if (after) after(event.currentTarget);
    });
  };
})();
