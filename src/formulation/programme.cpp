#include "formulation/programme.h"

#include "formulation/reduced_programme.h"
#include "plain_programme.h"

namespace bursary {

const char* form_name(ProgrammeForm form) {
  return form == ProgrammeForm::plain ? "plain" : "reduced";
}

std::unique_ptr<Programme> make_programme(ProgrammeForm form, const ProgrammeInputs& inputs) {
  // The reduced form keeps the plain form's optimum only under the conditions it tests; the
  // plain form holds for every input.
  // Why the reduced form keeps the optimum: docs/model.md, "The reduced programme".
  if (form == ProgrammeForm::reduced &&
      reduced_form_applies(inputs.num_students, inputs.discrete, inputs.pools, inputs.targets,
                           inputs.floors)) {
    return std::make_unique<ReducedProgramme>(inputs);
  }
  return std::make_unique<PlainProgramme>(inputs);
}

}  // namespace bursary
