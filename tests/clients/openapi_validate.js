// Validates the OpenAPI document in the file named by the first argument against the OpenAPI
// schema and its semantic rules (path parameters declared, operation ids unique). Exit status 0
// and "valid: N paths" when valid; otherwise the validator's message and status 1.
const fs = require("fs");
const SwaggerParser = require("@apidevtools/swagger-parser");

(async () => {
  try {
    const api = await SwaggerParser.validate(JSON.parse(fs.readFileSync(process.argv[2], "utf8")));
    console.log(`valid: ${Object.keys(api.paths).length} paths`);
  } catch (error) {
    console.log(`invalid: ${error.message}`);
    process.exit(1);
  }
})();
