export const DOCS_URL = "https://korvessa.com/docs";
export const SITE_URL = "https://korvessa.com";
