console.log("widget host");
